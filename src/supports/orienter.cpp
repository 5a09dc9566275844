#include "supports/orienter.hpp"

#include <algorithm>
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

float RotatedZ(const geometry::Matrix& r, geometry::Vertex v) { return r.X20 * v.X + r.X21 * v.Y + r.X22 * v.Z + r.X23; }

}  // namespace

const std::array<geometry::Vertex, 7>& Orienter::Axes() {
    static const std::array<geometry::Vertex, 7> axes{geometry::Vertex{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0},
                                                      {1, 0, 1},                 {0, 1, 1}, {1, 1, 1}};
    return axes;
}

const std::array<float, 8>& Orienter::Angles() {
    static const std::array<float, 8> angles{0, 45, 90, 135, 180, 225, 270, 315};
    return angles;
}

geometry::Matrix Orienter::Rotation(geometry::Vertex axis, float degrees) {
    geometry::Vertex a = axis.Normalize();
    float t = degrees * kPi / 180.0f;
    float c = std::cos(t), s = std::sin(t), k = 1 - c;
    float x = a.X, y = a.Y, z = a.Z;
    if (degrees == 0) return geometry::Identity;
    return {x * x * k + c,     x * y * k - z * s, x * z * k + y * s, 0,  //
            x * y * k + z * s, y * y * k + c,     y * z * k - x * s, 0,  //
            x * z * k - y * s, y * z * k + x * s, z * z * k + c,     0,  //
            0,                 0,                 0,                 1};
}

Orienter::Orienter(const geometry::Mesh& mesh, float threshold, float suppDiam)
    : mesh_(mesh),
      threshold_(threshold),
      suppDiam_(suppDiam),
      cosThreshold_(std::cos(kPi * threshold / 180.0f)),
      nbrs_(geometry::BuildNbrs(mesh)) {}

bool Orienter::IsOverhang(std::uint32_t facet, const geometry::Matrix& r) const {
    auto [p0, p1, p2] = mesh_.Tri(facet);
    geometry::Vertex a = r.MulPosition(p0), b = r.MulPosition(p1), c = r.MulPosition(p2);
    geometry::Vertex n = b.Sub(a).Cross(c.Sub(a));
    float length = n.Length();
    if (!(length > 0)) return false;
    return -n.Z / length > cosThreshold_;
}

Orientation Orienter::Score(const geometry::Matrix& r) const {
    Orientation o;
    o.transform = r;
    if (mesh_.V.empty()) return o;
    float zmin = std::numeric_limits<float>::max(), zmax = std::numeric_limits<float>::lowest();
    for (const geometry::Vertex& v : mesh_.V) {
        float z = RotatedZ(r, v);
        zmin = std::min(zmin, z);
        zmax = std::max(zmax, z);
    }
    o.height = zmax - zmin;

    std::uint32_t count = mesh_.Count();
    std::vector<std::uint8_t> overhang(count, 0);  // 1: listed, 2: listed and clustered
    std::vector<std::uint32_t> listed;
    for (std::uint32_t f = 0; f < count; f += kSampleStep) {
        if (IsOverhang(f, r)) overhang[f] = 1, listed.push_back(f);
    }
    float minArea = 3 * suppDiam_;
    std::vector<std::uint32_t> region;
    for (std::uint32_t seed : listed) {
        if (overhang[seed] != 1) continue;
        region.assign(1, seed);
        overhang[seed] = 2;
        for (std::size_t head = 0; head < region.size(); ++head) {
            for (std::uint32_t g : nbrs_[region[head]]) {
                if (g != geometry::NoNeighbor && g < count && overhang[g] == 1) overhang[g] = 2, region.push_back(g);
            }
        }
        float area = std::max(mesh_.TrisArea(region), minArea);
        std::uint32_t step = std::max<std::uint32_t>(1, std::uint32_t(region.size()) / kHeightSamples);
        double sum = 0;
        std::uint32_t samples = 0;
        for (std::size_t i = 0; i < region.size(); i += step, ++samples) sum += RotatedZ(r, mesh_.Vertex(region[i], 0));
        float above = float(sum / samples) - zmin;
        if (above > kRestingTolerance_mm) o.cost += area * above;
    }
    return o;
}

Orientation Orienter::Best(const meshops::Control& control) const {
    Orientation best;
    best.cost = std::numeric_limits<float>::max();
    best.height = std::numeric_limits<float>::max();
    Orientation identity = Score(geometry::Identity);
    for (const geometry::Vertex& axis : Axes()) {
        for (float angle : Angles()) {
            geometry::Matrix r = Rotation(axis, angle);
            Orientation o = r == geometry::Identity ? identity : Score(r);
            log::Add("Orienter", log::Trace, "cost value for this case is ", o.cost);
            float tolerance = kCostTolerance * std::max(best.cost == std::numeric_limits<float>::max() ? 0.0f : best.cost, o.cost);
            bool cheaper = o.cost < best.cost - tolerance;
            bool asCheapButLower = o.cost <= best.cost + tolerance && o.height < best.height - kHeightTolerance_mm;
            if (cheaper || asCheapButLower) best = o;
        }
        control.Checkpoint();
    }
    log::Add("Orienter", log::Trace, "minimum cost is ", best.cost);
    return best;
}

Orientation AutoOrient(geometry::Mesh& mesh, float threshold, float suppDiam, const meshops::Control& control) {
    Orientation best = Orienter(mesh, threshold, suppDiam).Best(control);
    if (best.Rotates()) {
        geometry::manipulate::Apply(mesh, best.transform);
        mesh.SortByZ();
    }
    return best;
}

}  // namespace stiltwork::supports
