#pragma once
// Degeneracy tests on triangles and points, in float32 as the repair steps run them.
#include "geometry/vertex.hpp"

namespace stiltwork::meshops {

// The tolerance the repairer passes to IsDgnrt (squared millimetres).
inline constexpr float kDegenerateEps = 1e-12f;

// True when an edge from p0 is (almost) of zero length or the squared cross product of the two
// edges from p0 is small against the longer one: the triangle has (almost) no area.
bool IsDgnrt(geometry::Vertex p0, geometry::Vertex p1, geometry::Vertex p2, float eps);

// Relative comparison at 1e-6 (absolute at 1e-6 × the smallest normal float near zero).
bool AlmostEqual(float a, float b);
// All three coordinates almost equal.
bool Coincide(geometry::Vertex a, geometry::Vertex b);

}  // namespace stiltwork::meshops
