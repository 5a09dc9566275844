#include "geometry/neighbor.hpp"

#include <algorithm>

#include "geometry/large_pages.hpp"

namespace stiltwork::geometry {
namespace {

// The edge slot of triangle t joining vertices p and q (slot k joins corners k and k + 1).
int EdgeSlot(const Tris& mesh, std::uint32_t t, std::uint32_t p, std::uint32_t q) {
    for (int k = 0; k < 3; ++k) {
        std::uint32_t a = mesh.T[3 * std::size_t(t) + k];
        std::uint32_t b = mesh.T[3 * std::size_t(t) + (k + 1) % 3];
        if ((a == p && b == q) || (a == q && b == p)) return k;
    }
    return -1;
}

bool EdgeLess(const EdgeIdx& a, const EdgeIdx& b) { return a.P0 != b.P0 ? a.P0 < b.P0 : a.P1 < b.P1; }

}  // namespace

// Orders the edges by (P0, P1). Vertex indices are dense, so a counting pass on P0 puts every
// edge into its vertex's bucket in linear time and each bucket (a handful of edges around one
// vertex) is then ordered by P1. Sparse indices fall back to a comparison sort.
// Edge lists run to tens of megabytes written once and read once: they live on large pages,
// where the first touch costs far less.
EdgeList SortedEdges(const Tris& mesh) {
    std::size_t n = mesh.Count();
    std::uint32_t top = 0;
    for (std::uint32_t i : mesh.T) top = std::max(top, i);
    EdgeList edges(3 * n);
    if (edges.empty()) return edges;
    auto edge = [&](std::size_t t, int k) {
        std::uint32_t a = mesh.T[3 * t + k], b = mesh.T[3 * t + (k + 1) % 3];
        return EdgeIdx{std::max(a, b), std::min(a, b), std::uint32_t(t)};
    };
    if (top > 4 * edges.size()) {
        for (std::size_t t = 0; t < n; ++t)
            for (int k = 0; k < 3; ++k) edges[3 * t + k] = edge(t, k);
        std::sort(edges.begin(), edges.end(), EdgeLess);
        return edges;
    }
    std::vector<std::uint32_t, LargePageAllocator<std::uint32_t>> start(std::size_t(top) + 2, 0);
    for (std::size_t t = 0; t < n; ++t)
        for (int k = 0; k < 3; ++k) ++start[std::size_t(edge(t, k).P0) + 1];
    for (std::size_t v = 1; v < start.size(); ++v) start[v] += start[v - 1];
    std::vector<std::uint32_t, LargePageAllocator<std::uint32_t>> fill(start.begin(), start.end() - 1);
    for (std::size_t t = 0; t < n; ++t) {
        for (int k = 0; k < 3; ++k) {
            EdgeIdx e = edge(t, k);
            edges[fill[e.P0]++] = e;
        }
    }
    for (std::size_t v = 0; v + 1 < start.size(); ++v) {
        auto first = edges.begin() + start[v], last = edges.begin() + start[v + 1];
        if (last - first > 32) {
            std::sort(first, last, EdgeLess);
            continue;
        }
        // Insertion sort: buckets hold about six edges on a closed mesh.
        for (auto i = first + 1; i < last; ++i) {
            EdgeIdx e = *i;
            auto j = i;
            for (; j != first && (j - 1)->P1 > e.P1; --j) *j = *(j - 1);
            *j = e;
        }
    }
    return edges;
}

Neighbors BuildNbrs(const Tris& mesh) {
    Neighbors nbrs(mesh.Count(), {NoNeighbor, NoNeighbor, NoNeighbor});
    EdgeList edges = SortedEdges(mesh);
    for (std::size_t i = 0; i < edges.size();) {
        std::size_t j = i + 1;
        while (j < edges.size() && edges[j].P0 == edges[i].P0 && edges[j].P1 == edges[i].P1) ++j;
        // Exactly two triangles on an edge are neighbours; a border edge (one) or a
        // non-manifold edge (three or more) gives none.
        if (j - i == 2) {
            std::uint32_t a = edges[i].F, b = edges[i + 1].F;
            int sa = EdgeSlot(mesh, a, edges[i].P0, edges[i].P1);
            int sb = EdgeSlot(mesh, b, edges[i].P0, edges[i].P1);
            nbrs[a][sa] = b;
            nbrs[b][sb] = a;
        }
        i = j;
    }
    return nbrs;
}

}  // namespace stiltwork::geometry
