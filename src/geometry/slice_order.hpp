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
// SortByZ give, with each triangle's key and turn worked out once from its own part and the
// triangle then written once, straight into its place.
Tris MergeInSliceOrder(std::span<const Tris* const> parts);

}  // namespace stiltwork::geometry
