#pragma once
// Faces that look down steeply enough to need support.
#include <cstdint>
#include <vector>

#include "geometry/mesh.hpp"

namespace stiltwork::supports {

// Triangles whose unit normal lies within angle degrees of straight down (-n.z > cos angle),
// in index order. 0 gives none; 90 gives every triangle without an upward component.
std::vector<std::uint32_t> Detect(const geometry::Mesh& mesh, float angle);

}  // namespace stiltwork::supports
