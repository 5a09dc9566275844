#pragma once
// The order slicing walks a mesh in: every triangle's lowest corner first, and the triangles
// sorted bottom-up by that corner's Z in steps of 0.1 mm (Tris::SortVertexes, then SortByZ).
#include <span>

#include "geometry/tris.hpp"

namespace stiltwork::geometry {

// Whether the mesh is already in that order. One pass, no allocation.
bool InSliceOrder(const Tris& tris);

// The parts' triangles one after another, each part's corners moved past the vertices of the
// parts before it, in that order: exactly what appending them (MergeNoSort), SortVertexes and
// SortByZ give, in one pass over the triangles and one sort on keys worked out once.
Tris MergeInSliceOrder(std::span<const Tris* const> parts);

}  // namespace stiltwork::geometry
