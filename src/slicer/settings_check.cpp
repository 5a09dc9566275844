/*
 * Refuses a slice request before work starts, by holding its settings, the mesh's box and the
 * expected triangle comparisons against fixed limits. The checks keep no state between calls, and
 * each throws at the first value it refuses, so the order of the tests decides which message the
 * user sees. Settings are tested first as given and then as the resolution they combine into. The
 * box checks turn heights into layers using the profile's depth. The work check adds up triangle
 * uses by corner position, in hash buckets, and compares the sum of their squares with a limit.
 */
#include "slicer/settings_check.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "geometry/weld_map.hpp"
#include "preview/render.hpp"

namespace stiltwork::slicer {

namespace {

// "Depth must be between 0 and 1000 µm, not -100"; the value is written in its own type (a
// float coordinate as a float), a non-number as "nan" or "inf".
template <class T>
void InRange(std::string_view field, T value, double lo, double hi, std::string_view unit = {}) {
    const double v = static_cast<double>(value);
    // Both limits are themselves allowed. NaN and infinities go on to the message.
    if (std::isfinite(v) && v >= lo && v <= hi) return;
    const std::string space = unit.empty() ? "" : " ";
    Fail("{} must be between {} and {}{}{}, not {}", field, lo, hi, space, unit, value);
}

// The resolutions a job will use (the same rules as the slice options: 0 means 100 µm).
struct Resolution {
    double x, y, z;
};
// An x of 0 replaces y as well, whatever y was. A y of 0 beside a set x stays 0 and is refused by
// the caller's lower limit of 1.
Resolution Resolve(const plate::Configuration& machine, const plate::profile::Struct& profile) {
    Resolution r{profile.HRes(machine.XYRes, 0), profile.VRes(machine.XYRes, machine.YRes, 0), profile.ZRes(0)};
    if (r.z == 0) r.z = 100;
    if (r.x == 0) r.x = r.y = 100;
    return r;
}

constexpr double kMaxPixelSize = 1000;  // µm
constexpr double kMaxDepth = 1000;      // µm
constexpr double kMaxMM = 1000;         // any distance setting, mm
constexpr double kMaxCount = 10000;     // layer and pixel counts of the slice options

}  // namespace

void CheckSliceSettings(const plate::Configuration& m, const plate::profile::Struct& p) {
    InRange("ProjectorWidth", m.ProjectorWidth, 1, kMaxScreenSide, "pixels");
    InRange("ProjectorHeight", m.ProjectorHeight, 1, kMaxScreenSide, "pixels");
    InRange("XYRes", m.XYRes, 0, kMaxPixelSize, "µm");
    InRange("YRes", m.YRes, 0, kMaxPixelSize, "µm");
    InRange("PreviewWidth", m.PreviewWidth, 0, kMaxPreviewSide, "pixels");
    InRange("PreviewHeight", m.PreviewHeight, 0, kMaxPreviewSide, "pixels");
    // Two sides that each pass can still make too large a picture: 4096 × 4096 is 16 777 216
    // pixels. The area therefore has its own limit.
    InRange("PreviewWidth × PreviewHeight", double(m.PreviewWidth) * m.PreviewHeight, 0, double(preview::MaxPixels()),
            "pixels");
    InRange("BarrelX", m.BarrelX, -kMaxScreenSide, kMaxScreenSide, "pixels");
    InRange("BarrelY", m.BarrelY, -kMaxScreenSide, kMaxScreenSide, "pixels");
    InRange("BarrelFactor", m.BarrelFactor, -100, 100);
    // The first entry names std::pair and so fixes the list's element type; the brace lists after
    // it are converted to that type.
    for (auto [name, v] : {std::pair{"AreaPaddingTop", m.AreaPaddingTop},
                           {"AreaPaddingBottom", m.AreaPaddingBottom},
                           {"AreaPaddingLeft", m.AreaPaddingLeft},
                           {"AreaPaddingRight", m.AreaPaddingRight}})
        InRange(name, v, 0, kMaxMM, "mm");

    InRange("Depth", p.Depth, 0, kMaxDepth, "µm");
    InRange("ZResPerc", p.ZResPerc, -90, 1000, "%");
    InRange("XYResPerc", p.XYResPerc, -90, 1000, "%");
    InRange("profile XYRes", p.XYRes, 0, kMaxPixelSize, "µm");
    InRange("profile YRes", p.YRes, 0, kMaxPixelSize, "µm");
    // Fields that pass one by one can still combine into a size out of range, so the results are
    // tested too. A 0 was allowed above as "not set"; here the lower limit is 1.
    const Resolution r = Resolve(m, p);
    InRange("pixel size in X", r.x, 1, kMaxPixelSize, "µm");
    InRange("pixel size in Y", r.y, 1, kMaxPixelSize, "µm");
    InRange("layer depth", r.z, 1, kMaxDepth, "µm");

    InRange("SupportLayerNumber", p.SupportLayerNumber, 0, kMaxLayers);
    InRange("AdaptSlicingMin", p.AdaptSlicingMin, 0, kMaxDepth, "µm");
    InRange("AdaptSlicingMax", p.AdaptSlicingMax, 0, kMaxDepth, "µm");
    // The cast makes the message show a plain number.
    InRange("ImageRotate", static_cast<int>(p.ImageRotate), 0, 3);
    InRange("AntiAliasThreshold", p.AntiAliasThreshold, 0, 255);
    InRange("DimAmount", p.DimAmount, 0, 255);
    InRange("ElephantAmount", p.ElephantAmount, 0, 255);
    for (auto [name, v] : {std::pair{"DimWall", p.DimWall},
                           {"ElephantWall", p.ElephantWall},
                           {"ElephantLayers", p.ElephantLayers},
                           {"HatchingWall", p.HatchingWall},
                           {"HatchingGap", p.HatchingGap},
                           {"HatchingOuterWall", p.HatchingOuterWall},
                           {"HatchingTopCap", p.HatchingTopCap},
                           {"HatchingBottomCap", p.HatchingBottomCap}})
        InRange(name, v, 0, kMaxCount);
    InRange("DimSkip", double(p.DimSkip), 0, kMaxLayers);
    // Unlike the paddings, these distances may be negative.
    for (auto [name, v] : {std::pair{"SupportOffset", p.SupportOffset},
                           {"Offset", p.Offset},
                           {"MultiCureGap", p.MultiCureGap},
                           {"DimBorder", double(p.DimBorder)},
                           {"ElephantBorder", double(p.ElephantBorder)},
                           {"ElephantThickness", double(p.ElephantThickness)},
                           {"HatchingBorder", double(p.HatchingBorder)},
                           {"HatchingSpace", double(p.HatchingSpace)},
                           {"HatchingOuter", double(p.HatchingOuter)},
                           {"HatchingTop", double(p.HatchingTop)},
                           {"HatchingBottom", double(p.HatchingBottom)}})
        InRange(name, v, -kMaxMM, kMaxMM, "mm");
}

void CheckSliceMesh(const geometry::Boundaries& box, const plate::profile::Struct& profile) {
    if (box.XMin > box.XMax) return;  // an empty mesh: the job answers it without layers
    // This has to come before the layer count, which needs finite heights. A NaN in XMin or XMax
    // gets past the empty-mesh test, because comparisons with NaN are false, and is refused here.
    for (auto [name, v] : {std::pair{"mesh XMin", box.XMin},
                           {"mesh XMax", box.XMax},
                           {"mesh YMin", box.YMin},
                           {"mesh YMax", box.YMax},
                           {"mesh ZMin", box.ZMin},
                           {"mesh ZMax", box.ZMax}})
        InRange(name, v, -kMaxCoordinate, kMaxCoordinate, "mm");
    // The same fallback as in Resolve; it also keeps the division below from meeting a zero depth.
    const double depth = profile.ZRes(0) > 0 ? profile.ZRes(0) : 100;
    // Multi-material jobs count layers from Z = 0, the others from the mesh's lowest point.
    const double height = std::max(double(box.ZMax) - double(box.ZMin), double(box.ZMax));
    // A box from Z = 5 to 10 mm counts as 10 mm high, one from -5 to 10 as 15 mm. At 50 µm, 10 mm
    // gives 10 000 / 50 + 1 = 201 layers.
    const double layers = std::floor(height * 1000 / depth) + 1;
    if (layers > kMaxLayers)
        FailWith(ErrorCode::TooLarge,
                 "layer count must be at most {}, not {} (a model {} mm high at a layer depth of {} µm)", kMaxLayers,
                 layers, height, depth);
}

void CheckLayersFromPlate(const geometry::Boundaries& box, const plate::profile::Struct& profile) {
    if (box.XMin > box.XMax) return;
    const double depth = profile.ZRes(0) > 0 ? profile.ZRes(0) : 100;
    // With 50 µm layers the top must reach 25 µm: 0.03 mm passes, 0.02 mm is refused.
    if (double(box.ZMax) * 1000 >= depth / 2) return;
    // Dividing by 2000 halves the depth and turns µm into mm.
    Fail(
        "the model's top is at Z = {} mm, below the middle of the first layer ({} mm above the plate): layers are "
        "cut from the plate up, so a model below the plate has none",
        box.ZMax, depth / 2000);
}

// Two triangles sharing an edge have corners used 2, 2, 1 and 1 times, which gives 4 + 4 + 1 + 1 =
// 10. Uses must be joined by position before squaring: two separate vertices at one place count (1
// + 1)² = 4, not 1 + 1 = 2.
double CornerPairs(const geometry::Tris& mesh) {
    std::vector<std::uint32_t> uses(mesh.V.size(), 0);
    // Indices past the vertex list are skipped, so they cannot write outside the counts.
    for (std::uint32_t id : mesh.T)
        if (id < uses.size()) ++uses[id];
    auto bits = [](float c) { return std::bit_cast<std::uint32_t>(c + 0.0f); };  // -0 counts as +0
    using Place = std::array<std::uint32_t, 3>;
    auto placeOf = [&](std::uint32_t id) {
        const geometry::Vertex& v = mesh.V[id];
        return Place{bits(v.X), bits(v.Y), bits(v.Z)};
    };
    // The weld map's hash, over the exact bits of the place.
    auto hashOf = [](const Place& at) {
        return std::uint64_t(geometry::WeldMap::Hash({std::int32_t(at[0]), std::int32_t(at[1]), std::int32_t(at[2])}));
    };
    // Corners go to buckets of about a thousand by a hash of their place (one place, one bucket),
    // and each bucket is summed by place in a table that stays in cache: one sort of millions of
    // corners by place spent a tenth of a second on a supported plate. Corners whose hashes
    // agree are compared by place, so places that share a hash still count apart.
    struct Corner {
        std::uint64_t hash;
        std::uint32_t id, uses;
    };
    // Vertices that no triangle uses are left out here and in both passes below; the three tests
    // must agree, as this count sizes the corner list.
    std::size_t used = 0;
    for (std::uint32_t u : uses) used += u > 0;
    // The smallest power of two that averages at most 1024 corners a bucket: 5000 corners need 3
    // bits, so 8 buckets.
    int bucketBits = 0;
    while ((std::size_t(1) << bucketBits) * 1024 < used) ++bucketBits;
    auto bucketOf = [bucketBits](std::uint64_t hash) {
        // The top bits pick the bucket and the low bits the table slot, so corners of one bucket
        // still spread over the table. Shifting a 64-bit value by 64 is undefined, hence the
        // separate case for a single bucket.
        return bucketBits == 0 ? std::size_t(0) : std::size_t(hash >> (64 - bucketBits));
    };
    // Two passes over the vertices (the hash worked out in each) rather than a list of them all.
    std::vector<std::uint32_t> start((std::size_t(1) << bucketBits) + 1, 0);
    // Counts are stored one place up, so the running sum turns them into start positions: counts
    // 3, 0, 2 become 0, 3, 3, 5.
    for (std::uint32_t i = 0; i < mesh.V.size(); ++i)
        if (uses[i] > 0) ++start[bucketOf(hashOf(placeOf(i))) + 1];
    for (std::size_t b = 1; b < start.size(); ++b) start[b] += start[b - 1];
    std::vector<Corner> corners(used);
    // Write positions are a copy, because start must keep the bucket limits for the loops below.
    std::vector<std::uint32_t> next(start.begin(), start.end() - 1);
    for (std::uint32_t i = 0; i < mesh.V.size(); ++i) {
        if (uses[i] == 0) continue;
        const std::uint64_t hash = hashOf(placeOf(i));
        corners[next[bucketOf(hash)]++] = {hash, i, uses[i]};
    }
    std::size_t most = 0;
    for (std::size_t b = 0; b + 1 < start.size(); ++b) most = std::max<std::size_t>(most, start[b + 1] - start[b]);
    struct Sum {
        std::uint64_t hash = 0, uses = 0;
        std::uint32_t id = 0;
    };
    // One table, sized for the fullest bucket, serves them all. It has more than twice as many
    // slots as corners, so a probe always meets an empty slot and ends.
    std::vector<Sum> table(std::bit_ceil(2 * most + 1));
    double pairs = 0;
    for (std::size_t b = 0; b + 1 < start.size(); ++b) {
        // A smaller bucket uses just the front of the table, which keeps its final sweep short: 5
        // corners take 16 slots, mask 15.
        const std::size_t mask = std::bit_ceil(2 * std::size_t(start[b + 1] - start[b]) + 1) - 1;
        for (std::uint32_t c = start[b]; c < start[b + 1]; ++c) {
            const Corner& corner = corners[c];
            for (std::size_t slot = corner.hash & mask;; slot = (slot + 1) & mask) {
                Sum& t = table[slot];
                // Zero uses marks a free slot, which works because listed corners have at least
                // one use.
                if (t.uses == 0) {
                    t = {corner.hash, corner.uses, corner.id};
                    break;
                }
                if (t.hash == corner.hash && placeOf(t.id) == placeOf(corner.id)) {
                    t.uses += corner.uses;
                    break;
                }
            }
        }
        for (std::size_t slot = 0; slot <= mask; ++slot) {
            pairs += double(table[slot].uses) * table[slot].uses;
            // Resetting the uses is enough to free the slot for the next bucket; the old hash and
            // id are not read while it is 0.
            table[slot].uses = 0;
        }
    }
    return pairs;
}

void CheckSliceWork(const geometry::Tris& mesh) {
    const double pairs = CornerPairs(mesh);
    if (pairs > kMaxCornerPairs)
        FailWith(
            ErrorCode::TooLarge,
            "slicing this model would compare about {:.2g} pairs of triangles at shared corners, more than {:.2g}: "
            "many triangles lie on one another (copies of the same triangle); repair the model first",
            pairs, kMaxCornerPairs);
}

}  // namespace stiltwork::slicer
