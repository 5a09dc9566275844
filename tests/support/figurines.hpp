#pragma once
// Figurines made from CGAL's demo meshes (Debian libcgal-demo ships them as OFF files in
// /usr/share/doc/libcgal-dev/data.tar.gz): longest side 40 mm, centred over the origin and resting
// on z = 0, standing (the mesh's Y axis up, as these meshes are drawn) or lying (its Z axis up).
#include <array>
#include <filesystem>
#include <string>
#include <vector>

namespace stiltwork::testing {

// Nine coordinates per triangle; empty when the archive or the mesh is not there.
std::vector<std::array<float, 9>> FigurineTriangles(const std::string& name, bool lying);

// The same as a binary STL file; false when there is no such figurine.
bool WriteFigurineSTL(const std::string& name, bool lying, const std::filesystem::path& path);

}  // namespace stiltwork::testing
