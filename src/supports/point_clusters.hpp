#pragma once
// Clustering of support points that practically coincide, and of pillar positions that can
// share one pillar. Both compare only points that share a cell of an overlapping XY grid.
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "core/job.hpp"
#include "geometry/mesh.hpp"
#include "supports/support_point.hpp"

namespace stiltwork::supports {

// Clusters of point IDs (the IDs equal the points' positions), each root first; close means a
// 3D distance below radius. Ascending root order. The pairs of a cell are many when points are
// dense (all pairs of 5 000 points on a 7 mm cube share one cell): the job is checked for every
// point of a cell, and a cancel stops the work (Canceled).
std::vector<std::vector<int>> ClusterSupportPoints(const geometry::Mesh& mesh, std::span<const SupportPoint> points,
                                                   int maxMembers, float radius, const jobs::Progress& work = {});

// Groups of ids sharing a root, at most maxMembers each, the root first; isClose(q, p) decides
// whether q may join p. Ascending root order.
std::vector<std::vector<int>> SimpleClusterSupportPillars(const geometry::Mesh& mesh, std::span<const int> ids,
                                                          const std::function<geometry::Vertex(int)>& position,
                                                          const std::function<bool(int, int)>& isClose, int maxMembers);

// The k nearest of points to (x, y, z) by 3D distance, nearest first.
std::vector<int> Nearest(std::span<const geometry::Vertex> points, int k, float x, float y, float z);

}  // namespace stiltwork::supports
