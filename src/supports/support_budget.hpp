#pragma once
// What one support request may ask the planner to do, checked before the work starts. The
// point generator's grids grow with the model's plate footprint over Min_dist squared, and the
// planner's heads with the square of the point count (on cubes at a Min_dist of 0.1 mm, 10 000
// points took 4 s and 1.0 GB, 19 600 points 15 s and 1.7 GB; at 0.03 mm it exhausted the
// memory), so
// a request is refused with what to change instead of running for minutes or ending the
// process:
//
//   CheckSupportInput(mesh, cfg, userPoints, true);  // the model's size, the grids, the user's points
//   ... points are generated ...
//   CheckPlanBudget(points.size(), cfg);             // the points the planner is given
#include <cstddef>
#include <span>

#include "geometry/mesh.hpp"
#include "supports/support_config.hpp"
#include "supports/support_point.hpp"

namespace stiltwork::supports {

using geometry::Mesh;

// Most support points one request plans (automatic and the user's together).
inline constexpr std::size_t kMaxSupportPoints = 20000;
// Most Min_dist-sized cells the point generator may lay over the model's footprint (its grids
// took 572 MB for 4 million cells of a flat triangle 4 m wide).
inline constexpr double kMaxPointCells = 1e6;

// The model lies in the build volume (meshops::CheckBuildVolume), its footprint makes at most
// kMaxPointCells cells of Min_dist, its downward-facing area (projected on the plate) asks for
// at most about kMaxSupportPoints points at Min_dist spacing, and every user point lies in the
// build volume with a pin radius the configuration could carry (0 means the configuration's).
// Without autoPoints only the user's points are counted.
void CheckSupportInput(const Mesh& mesh, const SupportCfg& cfg, std::span<const SupportPoint> userPoints,
                       bool autoPoints);

// At most kMaxSupportPoints points go to the planner.
void CheckPlanBudget(std::size_t points, const SupportCfg& cfg);

}  // namespace stiltwork::supports
