#pragma once
// Range checks of the settings a slice request brings (machine configuration, resin profiles,
// the mesh's extent), made before a job starts so that a wrong value is refused with a message
// that names the field and its range instead of giving a crash, a stall or a "successful" plate
// without layers. Every check throws stiltwork::Error:
//
//   slicer::CheckSliceSettings(machine, profile);  // "ProjectorWidth must be between 1 and 16384 pixels, not -1"
//   slicer::CheckSliceMesh(mesh.Bounds(), machine, profile);
#include "geometry/boundaries.hpp"
#include "plate/configuration.hpp"
#include "plate/profile.hpp"

namespace stiltwork::slicer {

// Largest layer image side, and the largest layer count of one plate.
inline constexpr int kMaxScreenSide = 16384;
inline constexpr int kMaxLayers = 100000;
// Largest preview side; the picture's area is bounded by the renderer's memory budget.
inline constexpr int kMaxPreviewSide = 4096;
// Mesh coordinates a plate may use, in mm.
inline constexpr double kMaxCoordinate = 100000;

// The machine's screen, pixel sizes and preview size, and the profile's layer depth, pixel-size
// overrides, corrections and slice options.
void CheckSliceSettings(const plate::Configuration& machine, const plate::profile::Struct& profile);

// The mesh's box (finite, within ±kMaxCoordinate mm) and the number of layers it makes with
// this profile's layer depth (at most kMaxLayers).
void CheckSliceMesh(const geometry::Boundaries& box, const plate::profile::Struct& profile);

}  // namespace stiltwork::slicer
