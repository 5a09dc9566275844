#pragma once
// Range checks of the settings a slice request brings (machine configuration, resin profiles,
// the mesh's extent), made before a job starts so that a wrong value is refused with a message
// that names the field and its range instead of giving a crash, a stall or a "successful" plate
// without layers. Every check throws stiltwork::Error:
//
//   slicer::CheckSliceSettings(machine, profile);  // "ProjectorWidth must be between 1 and 16384 pixels, not -1"
//   slicer::CheckSliceMesh(mesh.Bounds(), machine, profile);
#include "geometry/boundaries.hpp"
#include "geometry/tris.hpp"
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

// Multi-material jobs cut their layers from the plate (Z = 0) up: a model wholly below the
// plate, or whose top is below the middle of the first layer, has no layer and is refused
// (rather than answering a negative layer count and an empty plate).
void CheckLayersFromPlate(const geometry::Boundaries& box, const plate::profile::Struct& profile);

// Most pairs of triangles the slicer may compare at shared corners over the whole model: the
// sum, over every corner position, of the square of the number of triangles that use it. A
// closed model has about six triangles at each corner (some 20 pairs per triangle); 200 000
// copies of one triangle have 4e10 and sliced for hours at their first layer.
inline constexpr double kMaxCornerPairs = 4e8;

// The corner pairs of the model's triangles, counted by position (a mesh whose triangles carry
// their own vertices is counted as the slicer walks it), at most kMaxCornerPairs.
void CheckSliceWork(const geometry::Tris& mesh);
double CornerPairs(const geometry::Tris& mesh);

}  // namespace stiltwork::slicer
