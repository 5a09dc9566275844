#include "meshops/winding.hpp"

#include <algorithm>

namespace stiltwork::meshops {

using geometry::NoNeighbor;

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
                if (g == NoNeighbor || g >= n || w.component[g] != kUnassigned) continue;
                w.component[g] = c;
                w.cls[g] = RunSameWay(mesh, f, g) ? std::int8_t(-w.cls[f]) : w.cls[f];
                w.order.push_back(g);
            }
        }
        w.minority.push_back(std::min(positive, negative));
    }
    w.start.push_back(std::uint32_t(w.order.size()));
    return w;
}

std::vector<std::uint32_t> FacetsToFlip(const Windings& w) {
    std::vector<std::uint32_t> flip;
    for (std::uint32_t c = 0; c < w.count; ++c) {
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

}  // namespace stiltwork::meshops
