#pragma once
// Triangle adjacency across shared edges. Topological: two triangles are neighbours only when
// they share both vertex indices of an edge, so the mesh must be welded.
#include <array>
#include <cstdint>
#include <vector>

#include "geometry/large_pages.hpp"
#include "geometry/tris.hpp"

namespace stiltwork::geometry {

inline constexpr std::uint32_t NoNeighbor = 0xFFFFFFFFu;

// One edge: P0 the larger, P1 the smaller vertex index, F the triangle.
struct EdgeIdx {
    std::uint32_t P0 = 0, P1 = 0, F = 0;
};
using EdgesType = std::vector<EdgeIdx>;

// Entry k of triangle t: the triangle across edge k (corner k to corner (k + 1) mod 3), or
// NoNeighbor for a border edge or an edge shared by more than two triangles.
using Neighbors = std::vector<std::array<std::uint32_t, 3>>;

Neighbors BuildNbrs(const Tris& mesh);

// Every edge of every triangle (three per triangle) ordered by (P0, P1), so equal edges sit side
// by side: a run of one is a border edge, of two a shared edge, of three or more a non-manifold
// edge. Linear in the triangle count for the dense indices of a welded mesh.
using EdgeList = std::vector<EdgeIdx, LargePageAllocator<EdgeIdx>>;
EdgeList SortedEdges(const Tris& mesh);

}  // namespace stiltwork::geometry
