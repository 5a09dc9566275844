#pragma once
// The space every mesh operation works in: a build volume of at most 4 m across, every
// coordinate within ±2000 mm of the plate's origin. Resin printers are well under a metre; the
// grids, layer stacks and rays of the operations grow with the model's size, so a model of
// kilometres (a one-triangle upload spanning ±1e6 mm) would take the machine's whole memory
// before any result. Models are refused with the axis and the range instead:
//
//   meshops::CheckBuildVolume(mesh.Bounds());
//   // "the model's X reaches 1e+06 mm: a build volume is at most 4 m across (every coordinate
//   //  within ±2000 mm)"
#include "geometry/boundaries.hpp"

namespace stiltwork::meshops {

inline constexpr float kBuildVolumeHalf_mm = 2000;

// An empty box (no triangles) passes. Throws Error naming the first axis outside the range;
// `what` names whose box it is.
void CheckBuildVolume(const geometry::Boundaries& box, const char* what = "the model's");

}  // namespace stiltwork::meshops
