#pragma once
// The Wavefront OBJ reader: "v" and "f" lines into a welded Mesh. Problems are logged (module
// "OBJ") and what could be read is returned.
#include <cstdint>
#include <string_view>

#include "geometry/mesh.hpp"
#include "io/reader.hpp"

namespace stiltwork::io::obj {

struct OBJ : geometry::Mesh, io::Reader {};

// Faces take the first three corners of each "f" line; a face naming a vertex that has not been
// read (0, negative, or past the "v" lines so far) is skipped.
OBJ Parse(BufferedReader& r, std::int64_t size, std::string_view file = "");
OBJ Parse(const Reader& reader);

}  // namespace stiltwork::io::obj
