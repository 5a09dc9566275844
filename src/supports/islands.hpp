#pragma once
// Parts of a model that start in mid-air: scanning thin sub-slabs bottom-up, a connected group
// of triangles is a new island when it shares no edge with the groups of the sub-slab below
// that lie under it.
#include <cstdint>
#include <span>
#include <vector>

#include "geometry/mesh.hpp"
#include "geometry/neighbor.hpp"
#include "supports/facets_group.hpp"

namespace stiltwork::supports {

// The island groups of every sub-slab of height thickness, bottom-up.
std::vector<FacetsGroup> DetectIsland(const geometry::Mesh& mesh, const geometry::Neighbors& nbrs, float thickness);

std::vector<FacetsGroup> DetectNewIslands(const geometry::Neighbors& nbrs, std::span<const FacetsGroup> previous,
                                          std::span<const FacetsGroup> current);
// Some neighbour of a triangle of b is in a.
bool IsNeighbor(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b, const geometry::Neighbors& nbrs);

}  // namespace stiltwork::supports
