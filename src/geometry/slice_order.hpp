#pragma once
// The order slicing walks a mesh in: every triangle's lowest corner first, and the triangles
// sorted bottom-up by that corner's Z in steps of 0.1 mm (Tris::SortVertexes, then SortByZ).
#include "geometry/tris.hpp"

namespace stiltwork::geometry {

// Whether the mesh is already in that order. One pass, no allocation.
bool InSliceOrder(const Tris& tris);

}  // namespace stiltwork::geometry
