#pragma once
// The model fixes the repair command applies before writing, reporting on standard error what
// it did (the slice command runs its fixes as plate-document steps).
#include <string>

#include "geometry/mesh.hpp"

namespace stiltwork::app {

// Reads a model file (.stl, .obj, .3mf) as an upload is read: welded, lowest corner first,
// sorted bottom-up, with its bounds. Throws Error for another extension or an empty model.
geometry::Mesh ReadModel(const std::string& path);

// Repairs the mesh in place (keeping it as it was when the repair would make it worse) and
// prints the count of every step on standard error.
void RepairModel(geometry::Mesh& mesh);

}  // namespace stiltwork::app
