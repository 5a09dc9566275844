#pragma once
#include <string>

#include "geometry/mesh.hpp"

namespace stiltwork::io {

// Reads the model file at path as `kind`: "stl", "3mf" or "obj" (exact, case-sensitive); any
// other kind reads nothing. Throws Error "error reading file: ..." when the file cannot be
// opened and "empty <kind> mesh structure" when nothing usable came out (followed by the STL reader's reason
// when it refused the file).
geometry::Mesh LoadType(const std::string& path, const std::string& kind);

}  // namespace stiltwork::io
