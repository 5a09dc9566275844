#pragma once
// The lowest points of the model's local hollows facing down: every place where a new region
// starts in the layers (a chin, a snout, a fingertip, the end of a tail or a horn). Each is a
// vertex, or a flat patch of vertices at one height, with nothing lower around it and material
// above it; printed without a contact it starts in mid-air, however small it is.
#include <vector>

#include "geometry/mesh.hpp"
#include "supports/point_generator.hpp"

namespace stiltwork::supports {

using geometry::Mesh;

// One point per minimum (for a flat patch the vertex nearest its middle), with the
// area-weighted normal of the triangles around it. The mesh must be welded.
std::vector<AutoPoint> SurfaceMinima(const Mesh& mesh);

}  // namespace stiltwork::supports
