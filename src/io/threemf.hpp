#pragma once
// The 3MF reader: every mesh object of a package, each in its own coordinates and once (build
// items, their transforms and components are not applied). Packages that lib3mf refuses, or
// that give it no triangle, go through a plain text scan of the model files. Problems are
// logged (module "3MF") and what could be read is returned.
#include <cstdint>
#include <string_view>

#include "geometry/mesh.hpp"
#include "io/reader.hpp"

namespace stiltwork::io::threemf {

geometry::Mesh Parse(BufferedReader& r, std::int64_t size);
geometry::Mesh Parse(const Reader& reader);

// The text scan alone, over the package bytes.
geometry::Mesh ParseCustom(std::string_view package);

}  // namespace stiltwork::io::threemf
