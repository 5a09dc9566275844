#pragma once
// Connected groups of triangles and the merging of groups whose boxes touch.
#include <cstdint>
#include <map>
#include <span>
#include <vector>

#include "geometry/mesh.hpp"
#include "geometry/neighbor.hpp"
#include "supports/facets_group.hpp"

namespace stiltwork::supports {

// Connected components over the adjacency, breadth first, ids 0, 1, ... in start order; an
// empty list means every triangle.
std::vector<FacetsGroup> ClusterFacets(const geometry::Mesh& mesh, std::span<const std::uint32_t> facets,
                                       const geometry::Neighbors& nbrs);

// source id -> target id for groups whose boxes touch, found through a 50% overlap grid.
using MergeTable = std::map<int, int>;
MergeTable ClusterFacetsGroup(const geometry::Mesh& mesh, std::span<const FacetsGroup> groups);

// The table applied: target id -> merged group, groups in no entry copied as they are. The
// map keeps ascending ids.
std::map<int, FacetsGroup> MergeClusters(const MergeTable& table, std::span<const FacetsGroup> groups);

// One group with id -1 holding every triangle of all groups.
FacetsGroup ConvertToOneCluster(std::span<const FacetsGroup> groups);
// ClusterFacetsGroup and MergeClusters, as a list in ascending id.
std::vector<FacetsGroup> MergeLargeClusters(const geometry::Mesh& mesh, std::span<const FacetsGroup> groups);

}  // namespace stiltwork::supports
