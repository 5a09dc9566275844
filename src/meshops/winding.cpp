/*
 * Works out which facets of a mesh hang together and which are wound against the rest.
 * ClassifyWindings floods the neighbour table and yields Windings, the structure that the later
 * steps read: FacetsToFlip picks the smaller class of each component, while IsClosed,
 * SignedVolume6 and Cavities judge whole components. Cavities combines those two with a ray test
 * to tell a hollow from a part turned inside out. The neighbour table and the Windings must belong
 * to the mesh passed with them, since facet numbers index all three.
 */
#include "meshops/winding.hpp"

#include <algorithm>
#include <cmath>

namespace stiltwork::meshops {

using geometry::NoNeighbor;

// Two facets wound alike run their common edge in opposite directions. For f = (1, 2, 3), g = (1,
// 2, 4) also runs 1 to 2 and gives true, while g = (2, 1, 4) runs it backwards and gives false.
bool RunSameWay(const geometry::Tris& mesh, std::uint32_t f, std::uint32_t g) {
    const std::uint32_t* a = &mesh.T[3 * std::size_t(f)];
    const std::uint32_t* b = &mesh.T[3 * std::size_t(g)];
    for (int j = 0; j < 3; ++j) {
        for (int k = 0; k < 3; ++k) {
            if (a[j] != b[k]) continue;
            if (a[(j + 1) % 3] == b[(k + 1) % 3] || a[(j + 2) % 3] == b[(k + 2) % 3]) return true;
        }
    }
    return false;
}

bool EvalNrml(const geometry::Tris& mesh, const geometry::Neighbors& nbrs) {
    for (std::uint32_t f = 0; f < nbrs.size(); ++f) {
        for (std::uint32_t g : nbrs[f]) {
            if (g != NoNeighbor && RunSameWay(mesh, f, g)) return false;
        }
    }
    return true;
}

// w.order serves as both the result and the search queue: facets are appended as they are reached,
// and head walks up to them. That makes each component a contiguous slice.
Windings ClassifyWindings(const geometry::Tris& mesh, const geometry::Neighbors& nbrs) {
    constexpr std::uint32_t kUnassigned = 0xFFFFFFFFu;
    std::size_t n = nbrs.size();
    Windings w;
    w.component.assign(n, kUnassigned);
    w.cls.assign(n, 0);
    w.order.reserve(n);
    for (std::uint32_t seed = 0; seed < n; ++seed) {
        if (w.component[seed] != kUnassigned) continue;
        std::uint32_t c = w.count++;
        w.start.push_back(std::uint32_t(w.order.size()));
        std::size_t head = w.order.size();
        w.component[seed] = c;
        w.cls[seed] = 1;
        w.order.push_back(seed);
        std::uint32_t positive = 0, negative = 0;
        for (; head < w.order.size(); ++head) {
            std::uint32_t f = w.order[head];
            (w.cls[f] > 0 ? positive : negative)++;
            for (std::uint32_t g : nbrs[f]) {
                // Marking a facet when it is queued, not when it is visited, keeps it from
                // entering the order twice. Where paths disagree about a facet's class, the first
                // one to reach it decides.
                if (g == NoNeighbor || g >= n || w.component[g] != kUnassigned) continue;
                w.component[g] = c;
                w.cls[g] = RunSameWay(mesh, f, g) ? std::int8_t(-w.cls[f]) : w.cls[f];
                w.order.push_back(g);
            }
        }
        w.minority.push_back(std::min(positive, negative));
    }
    // A closing entry, so that start[c + 1] also exists for the last component.
    w.start.push_back(std::uint32_t(w.order.size()));
    return w;
}

std::vector<std::uint32_t> FacetsToFlip(const Windings& w) {
    std::vector<std::uint32_t> flip;
    for (std::uint32_t c = 0; c < w.count; ++c) {
        // A component wound one way throughout has nothing to flip; without this check the choice
        // below could not tell it apart from a mixed one.
        if (w.minority[c] == 0) continue;
        std::uint32_t positive = 0, size = w.start[c + 1] - w.start[c];
        for (std::uint32_t i = w.start[c]; i < w.start[c + 1]; ++i) positive += w.cls[w.order[i]] > 0;
        // The first facet's class is +1; on a tie the other class goes.
        std::int8_t flipped = positive * 2 >= size ? -1 : 1;
        for (std::uint32_t i = w.start[c]; i < w.start[c + 1]; ++i) {
            if (w.cls[w.order[i]] == flipped) flip.push_back(w.order[i]);
        }
    }
    return flip;
}

double SignedVolume6(const geometry::Tris& mesh, std::span<const std::uint32_t> facets,
                     const std::vector<std::int8_t>* flipped) {
    if (facets.empty()) return 0;
    // Relative to one of the part's own points, so far-off parts keep their precision.
    geometry::Vertex o = mesh.V[mesh.T[3 * std::size_t(facets[0])]];
    double sum = 0;
    for (std::uint32_t f : facets) {
        auto [p0, p1, p2] = mesh.Tri(f);
        double ax = p0.X - o.X, ay = p0.Y - o.Y, az = p0.Z - o.Z;
        double bx = p1.X - o.X, by = p1.Y - o.Y, bz = p1.Z - o.Z;
        double cx = p2.X - o.X, cy = p2.Y - o.Y, cz = p2.Z - o.Z;
        // The triple product a · (b × c), six times the signed volume of the tetrahedron from o to
        // the facet. Over a closed part the sum does not depend on o; over an open one it does.
        double v = ax * (by * cz - bz * cy) - ay * (bx * cz - bz * cx) + az * (bx * cy - by * cx);
        sum += (flipped && (*flipped)[f] < 0) ? -v : v;
    }
    return sum;
}

bool IsClosed(const geometry::Neighbors& nbrs, const Windings& w, std::uint32_t c) {
    for (std::uint32_t i = w.start[c]; i < w.start[c + 1]; ++i) {
        for (std::uint32_t g : nbrs[w.order[i]]) {
            if (g == NoNeighbor) return false;
        }
    }
    return true;
}

namespace {

// The ray from p along a fixed, slightly skewed direction (so that it does not run along the
// edges of axis-aligned models) crosses the listed facets an odd number of times.
bool InsidePart(const geometry::Tris& mesh, std::span<const std::uint32_t> facets, geometry::Vertex p) {
    const double d[3] = {0.8017, 0.4487, 0.3949};
    int crossings = 0;
    for (std::uint32_t f : facets) {
        auto [a, b, c] = mesh.Tri(f);
        const double e1[3] = {double(b.X) - a.X, double(b.Y) - a.Y, double(b.Z) - a.Z};
        const double e2[3] = {double(c.X) - a.X, double(c.Y) - a.Y, double(c.Z) - a.Z};
        const double h[3] = {d[1] * e2[2] - d[2] * e2[1], d[2] * e2[0] - d[0] * e2[2], d[0] * e2[1] - d[1] * e2[0]};
        const double det = e1[0] * h[0] + e1[1] * h[1] + e1[2] * h[2];
        // The ray runs almost parallel to the facet, or the facet has no area, and dividing by det
        // would give a meaningless hit.
        if (std::fabs(det) < 1e-15) continue;
        const double s[3] = {double(p.X) - a.X, double(p.Y) - a.Y, double(p.Z) - a.Z};
        const double u = (s[0] * h[0] + s[1] * h[1] + s[2] * h[2]) / det;
        // u and v are the hit's barycentric coordinates; outside 0 to 1, or with a sum above 1,
        // the ray misses the triangle.
        if (u < 0 || u > 1) continue;
        const double q[3] = {s[1] * e1[2] - s[2] * e1[1], s[2] * e1[0] - s[0] * e1[2], s[0] * e1[1] - s[1] * e1[0]};
        const double v = (d[0] * q[0] + d[1] * q[1] + d[2] * q[2]) / det;
        if (v < 0 || u + v > 1) continue;
        const double t = (e2[0] * q[0] + e2[1] * q[1] + e2[2] * q[2]) / det;
        // Only hits ahead of p count, because the ray starts there. The scale of d does not
        // matter, since just the sign of t is read.
        if (t > 0) ++crossings;
    }
    return crossings % 2 == 1;
}

}  // namespace

std::vector<bool> Cavities(const geometry::Tris& mesh, const geometry::Neighbors& nbrs, const Windings& w,
                           const std::vector<std::int8_t>* flipped) {
    std::vector<bool> cavity(w.count, false);
    std::vector<double> volume(w.count, 0);
    std::vector<bool> closed(w.count, false);
    bool anyInward = false;
    auto part = [&](std::uint32_t c) {
        return std::span<const std::uint32_t>(w.order.data() + w.start[c], w.start[c + 1] - w.start[c]);
    };
    for (std::uint32_t c = 0; c < w.count; ++c) {
        closed[c] = IsClosed(nbrs, w, c);
        // Open parts keep volume 0: they enclose nothing, so they are neither a cavity nor a body
        // around one.
        if (closed[c]) volume[c] = SignedVolume6(mesh, part(c), flipped);
        anyInward = anyInward || (closed[c] && volume[c] < 0);
    }
    // Spares meshes without an inward part the ray tests, which compare each such part with the
    // others.
    if (!anyInward) return cavity;
    for (std::uint32_t c = 0; c < w.count; ++c) {
        if (!closed[c] || volume[c] >= 0) continue;
        auto [a, b, k] = mesh.Tri(part(c)[0]);
        // The centre of the part's first facet stands for the whole part. A component holds at
        // least its seed facet, so part(c)[0] exists.
        const geometry::Vertex p{(a.X + b.X + k.X) / 3, (a.Y + b.Y + k.Y) / 3, (a.Z + b.Z + k.Z) / 3};
        for (std::uint32_t d = 0; d < w.count && !cavity[c]; ++d) {
            // The body must be wound outward and enclose more than the cavity: volumes 10 and -4
            // pass as 10 > 4. This cheap comparison comes before the ray test, which visits each
            // facet of d.
            if (d != c && closed[d] && volume[d] > -volume[c] && InsidePart(mesh, part(d), p)) cavity[c] = true;
        }
    }
    return cavity;
}

}  // namespace stiltwork::meshops
