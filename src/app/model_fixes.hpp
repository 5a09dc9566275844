#pragma once
// The model fixes the command line applies before slicing or writing: repair and automatic
// orientation, each reporting on standard error what it did.
#include <string>

#include "geometry/mesh.hpp"
#include "supports/orienter.hpp"

namespace stiltwork::app {

// Overhang angle from straight down and support diameter the command line orients with.
inline constexpr float kOrientThreshold_deg = 45;
inline constexpr float kOrientSupportDiameter_mm = 0.4f;

// Reads a model file (.stl, .obj, .3mf) as an upload is read: welded, lowest corner first,
// sorted bottom-up, with its bounds. Throws Error for another extension or an empty model.
geometry::Mesh ReadModel(const std::string& path);

void RepairModel(geometry::Mesh& mesh);
// Repairs the mesh in place (keeping it as it was when the repair would make it worse) and
// prints the count of every step on standard error.
// Turns the mesh to its best orientation among those that fit the volume (any, without one),
// keeping its lowest point at the same height; says so when none fits.
void OrientModel(geometry::Mesh& mesh, supports::BuildVolume volume = {});

}  // namespace stiltwork::app
