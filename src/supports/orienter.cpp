/*
 * Finds the rotation of a mesh whose overhangs cost the least to support, by scoring a fixed set
 * of turns and comparing the scores. The constructor fills three parallel lists, normals_,
 * samples_ and links_, indexed by sample and taken from the mesh as it stands, so they hold only
 * while the mesh stays unchanged. Score reads them together with the mesh's vertices to price one
 * rotation, and Best runs it over the axes and angles and weighs the results against the build
 * volume. AutoOrient ties this together and is the step that alters the mesh.
 */
#include "supports/orienter.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "core/log.hpp"
#include "geometry/manipulate.hpp"

namespace stiltwork::supports {

namespace {

constexpr float kPi = 3.1415927f;
// Every fifth facet is classified: the overhang regions of a printable model are much larger
// than five facets, and 56 rotations stay cheap on meshes of millions of facets.
constexpr std::uint32_t kSampleStep = 5;
// Heights are averaged over about this many facets of each overhang region.
constexpr std::uint32_t kHeightSamples = 100;

// Points are columns with an implied fourth coordinate of 1, so the matrix's last column shifts
// them; its last row is not read.
float RotatedX(const geometry::Matrix& r, geometry::Vertex v) {
    return r.X00 * v.X + r.X01 * v.Y + r.X02 * v.Z + r.X03;
}
float RotatedY(const geometry::Matrix& r, geometry::Vertex v) {
    return r.X10 * v.X + r.X11 * v.Y + r.X12 * v.Z + r.X13;
}
float RotatedZ(const geometry::Matrix& r, geometry::Vertex v) {
    return r.X20 * v.X + r.X21 * v.Y + r.X22 * v.Z + r.X23;
}

// A quarter turn about Z: X becomes Y.
const geometry::Matrix kQuarterTurnZ{0, -1, 0, 0,  //
                                     1, 0,  0, 0,  //
                                     0, 0,  1, 0,  //
                                     0, 0,  0, 1};

// Whether a model of this extent fits the volume as it stands (1), after a quarter turn about Z
// (2), or not at all (0).
int FitsAs(geometry::Vertex size, BuildVolume v) {
    if (!v.Limits()) return 1;
    // Height is settled first because a turn about Z cannot change it. A 100 x 50 model in a
    // volume 60 wide and 120 deep fails as it stands but gives 2, since 50 <= 60 and 100 <= 120.
    if (size.Z > v.height) return 0;
    if (size.X <= v.width && size.Y <= v.depth) return 1;
    if (size.Y <= v.width && size.X <= v.depth) return 2;
    return 0;
}

}  // namespace

// The axes need not have unit length, as Rotation normalizes them. Their order matters slightly:
// on a near tie Best keeps the earlier candidate, and the first one is the unrotated model.
const std::array<geometry::Vertex, 7>& Orienter::Axes() {
    static const std::array<geometry::Vertex, 7> axes{
        geometry::Vertex{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0}, {1, 0, 1}, {0, 1, 1}, {1, 1, 1}};
    return axes;
}

const std::array<float, 8>& Orienter::Angles() {
    static const std::array<float, 8> angles{0, 45, 90, 135, 180, 225, 270, 315};
    return angles;
}

// Builds the right-handed turn about the axis through the origin with Rodrigues' formula; 90
// degrees about X carries Y to Z.
geometry::Matrix Orienter::Rotation(geometry::Vertex axis, float degrees) {
    geometry::Vertex a = axis.Normalize();
    float t = degrees * kPi / 180.0f;
    float c = std::cos(t), s = std::sin(t), k = 1 - c;
    float x = a.X, y = a.Y, z = a.Z;
    // Returning Identity itself lets Best recognize the zero angle of each axis by comparison and
    // reuse one score.
    if (degrees == 0) return geometry::Identity;
    return {x * x * k + c,
            x * y * k - z * s,
            x * z * k + y * s,
            0,  //
            x * y * k + z * s,
            y * y * k + c,
            y * z * k - x * s,
            0,  //
            x * z * k - y * s,
            y * z * k + x * s,
            z * z * k + c,
            0,  //
            0,
            0,
            0,
            1};
}

Orienter::Orienter(const geometry::Mesh& mesh, float threshold, float suppDiam)
    : mesh_(mesh), threshold_(threshold), suppDiam_(suppDiam), cosThreshold_(std::cos(kPi * threshold / 180.0f)) {
    // Everything a rotation's score reads, gathered once per classified facet into compact
    // lists: 56 scores then stream a few megabytes instead of the whole mesh and its table.
    const geometry::Neighbors nbrs = geometry::BuildNbrs(mesh);
    const std::uint32_t count = mesh_.Count();
    // Rounds up, since facet 0 is always taken: 11 facets give samples 0, 5 and 10, which is (11 +
    // 4) / 5 = 3.
    const std::size_t sampled = (count + kSampleStep - 1) / kSampleStep;
    normals_.reserve(sampled);
    samples_.reserve(sampled);
    links_.reserve(sampled);
    for (std::uint32_t f = 0; f < count; f += kSampleStep) {
        auto [p0, p1, p2] = mesh_.Tri(f);
        geometry::Vertex n = p1.Sub(p0).Cross(p2.Sub(p0));
        float length = n.Length();
        // A facet without area has no direction. The NaN makes the comparison in IsOverhang false
        // under every rotation, so such a facet never joins a region.
        if (length > 0) normals_.push_back({n.X / length, n.Y / length, n.Z / length});
        else normals_.push_back({0, 0, std::numeric_limits<float>::quiet_NaN()});
        samples_.push_back({mesh_.Area(f), p0.X, p0.Y, p0.Z});
        std::array<std::uint32_t, 3> link{kNoLink, kNoLink, kNoLink};
        for (int k = 0; k < 3; ++k) {
            std::uint32_t g = nbrs[f][k];
            // Links hold sample indices, not facet indices, and only reach neighbours that were
            // sampled too: neighbour 15 becomes link 3, while neighbour 12 is dropped.
            if (g != geometry::NoNeighbor && g < count && g % kSampleStep == 0) link[k] = g / kSampleStep;
        }
        links_.push_back(link);
    }
}

bool Orienter::IsOverhang(std::uint32_t sample, const geometry::Matrix& r) const {
    // The rotated normal's Z: the rotation's third row applied to the facet's own normal.
    const geometry::Vertex& n = normals_[sample];
    // The matrix's shift is left out because a normal is a direction. At a threshold of 45 degrees
    // the limit is about 0.707: a facet facing straight down gives 1 and counts, a vertical wall
    // gives 0 and does not.
    return -(r.X20 * n.X + r.X21 * n.Y + r.X22 * n.Z) > cosThreshold_;
}

// The cost is the sum, over regions of linked overhanging samples, of area times mean height above
// the model's lowest point. Areas cover sampled facets only, but the samples are the same for
// every rotation, so costs stay comparable.
Orientation Orienter::Score(const geometry::Matrix& r) const {
    Orientation o;
    o.transform = r;
    if (mesh_.V.empty()) return o;
    // Eight running extremes side by side, which the compiler keeps in vector registers: one
    // chain of min and max through a million vertices would wait on itself at every step.
    constexpr std::size_t kLanes = 8;
    std::array<float, kLanes> lo, hi, xlo, xhi, ylo, yhi;
    for (auto* low : {&lo, &xlo, &ylo}) low->fill(std::numeric_limits<float>::max());
    for (auto* high : {&hi, &xhi, &yhi}) high->fill(std::numeric_limits<float>::lowest());
    const geometry::Vertex* v = mesh_.V.data();
    const std::size_t vertices = mesh_.V.size(), whole = vertices - vertices % kLanes;
    for (std::size_t i = 0; i < whole; i += kLanes) {
        for (std::size_t k = 0; k < kLanes; ++k) {
            float z = RotatedZ(r, v[i + k]), x = RotatedX(r, v[i + k]), y = RotatedY(r, v[i + k]);
            lo[k] = z < lo[k] ? z : lo[k];
            hi[k] = z > hi[k] ? z : hi[k];
            xlo[k] = x < xlo[k] ? x : xlo[k];
            xhi[k] = x > xhi[k] ? x : xhi[k];
            ylo[k] = y < ylo[k] ? y : ylo[k];
            yhi[k] = y > yhi[k] ? y : yhi[k];
        }
    }
    // The vertices left over after the last full group of eight go into lane 0: of 19 vertices, 16
    // run in lanes and 3 here.
    for (std::size_t i = whole; i < vertices; ++i) {
        float z = RotatedZ(r, v[i]), x = RotatedX(r, v[i]), y = RotatedY(r, v[i]);
        lo[0] = std::min(lo[0], z);
        hi[0] = std::max(hi[0], z);
        xlo[0] = std::min(xlo[0], x);
        xhi[0] = std::max(xhi[0], x);
        ylo[0] = std::min(ylo[0], y);
        yhi[0] = std::max(yhi[0], y);
    }
    auto extent = [](const std::array<float, kLanes>& low, const std::array<float, kLanes>& high) {
        return *std::max_element(high.begin(), high.end()) - *std::min_element(low.begin(), low.end());
    };
    o.size = {extent(xlo, xhi), extent(ylo, yhi), extent(lo, hi)};
    const float zmin = *std::min_element(lo.begin(), lo.end()), zmax = *std::max_element(hi.begin(), hi.end());
    o.height = zmax - zmin;

    // Flags per classified facet: 1 listed, 2 clustered into a region.
    std::vector<std::uint8_t> overhang(samples_.size(), 0);
    std::vector<std::uint32_t> listed;
    for (std::uint32_t s = 0; s < samples_.size(); ++s) {
        if (IsOverhang(s, r)) overhang[s] = 1, listed.push_back(s);
    }
    // The floor keeps tiny regions from being almost free: with suppDiam_ at 0.4 it is 1.2, so a
    // region of area 0.2 at height 10 costs 12.
    float minArea = 3 * suppDiam_;
    std::vector<std::uint32_t> region;
    for (std::uint32_t seed : listed) {
        if (overhang[seed] != 1) continue;
        region.assign(1, seed);
        overhang[seed] = 2;
        // The region serves as its own queue and grows during the walk, hence the index rather
        // than an iterator. Flagging a sample as it is pushed keeps it from entering twice.
        for (std::size_t head = 0; head < region.size(); ++head) {
            for (std::uint32_t g : links_[region[head]]) {
                if (g != kNoLink && overhang[g] == 1) overhang[g] = 2, region.push_back(g);
            }
        }
        float area = 0;
        for (std::uint32_t s : region) area += samples_[s].area;
        area = std::max(area, minArea);
        // The step must be at least 1 or the loop below would not advance. A region of 1000
        // samples is read every tenth, one of 250 every second, which gives 125 heights.
        std::uint32_t step = std::max<std::uint32_t>(1, std::uint32_t(region.size()) / kHeightSamples);
        double sum = 0;
        std::uint32_t samples = 0;
        for (std::size_t i = 0; i < region.size(); i += step, ++samples) {
            const Sample& s = samples_[region[i]];
            sum += RotatedZ(r, geometry::Vertex{s.x0, s.y0, s.z0});
        }
        float above = float(sum / samples) - zmin;
        // Regions this close to the lowest point add nothing, as they rest on the plate.
        if (above > kRestingTolerance_mm) o.cost += area * above;
    }
    return o;
}

Orientation Orienter::Best(jobs::Progress progress, BuildVolume volume) const {
    // The best of the rotations that fit, and the best of all for when none does.
    Orientation best, bestOfAll;
    for (Orientation* o : {&best, &bestOfAll}) {
        o->cost = std::numeric_limits<float>::max();
        o->height = std::numeric_limits<float>::max();
    }
    bool anyFits = false;
    // A candidate wins by being clearly cheaper, or by costing about the same and being clearly
    // lower. When both costs are zero the tolerance is zero too, and height decides.
    auto better = [](const Orientation& o, const Orientation& than) {
        float tolerance =
            kCostTolerance * std::max(than.cost == std::numeric_limits<float>::max() ? 0.0f : than.cost, o.cost);
        bool cheaper = o.cost < than.cost - tolerance;
        bool asCheapButLower = o.cost <= than.cost + tolerance && o.height < than.height - kHeightTolerance_mm;
        return cheaper || asCheapButLower;
    };
    Orientation identity = Score(geometry::Identity);
    std::size_t axesDone = 0;
    for (const geometry::Vertex& axis : Axes()) {
        for (float angle : Angles()) {
            geometry::Matrix r = Rotation(axis, angle);
            Orientation o = r == geometry::Identity ? identity : Score(r);
            log::Add("Orienter", log::Trace, "cost value for this case is ", o.cost);
            // Recorded before the fit test, so there is a result to fall back on when no rotation
            // fits.
            if (better(o, bestOfAll)) bestOfAll = o;
            int fit = FitsAs(o.size, volume);
            if (!fit) continue;
            if (fit == 2) {
                o.transform = kQuarterTurnZ.Mul(o.transform);
                // Width and depth swap with the quarter turn; cost and height carry over, since
                // heights do not change.
                o.size = {o.size.Y, o.size.X, o.size.Z};
            }
            if (better(o, best)) best = o;
            anyFits = true;
        }
        progress.Set(double(++axesDone) / double(Axes().size()));
        progress.Check();
    }
    if (!anyFits) {
        best = bestOfAll;
        // The rotation is still returned, so callers must read fits to learn that the model
        // exceeds the volume.
        best.fits = false;
    }
    log::Add("Orienter", log::Trace, "minimum cost is ", best.cost);
    return best;
}

Orientation AutoOrient(geometry::Mesh& mesh, float threshold, float suppDiam, jobs::Progress progress,
                       BuildVolume volume) {
    // The Orienter is a temporary that is gone before the mesh is rotated, so its samples are
    // never read against moved vertices.
    Orientation best = Orienter(mesh, threshold, suppDiam).Best(progress.Part(0.9), volume);
    if (best.Rotates()) {
        geometry::manipulate::Apply(mesh, best.transform);
        // Rotation gives the vertices new heights, so the order by Z has to be made anew.
        mesh.SortByZ();
    }
    progress.Set(1);
    return best;
}

}  // namespace stiltwork::supports
