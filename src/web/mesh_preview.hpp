#pragma once
// The preview picture of an uploaded model, rendered in the background after /parse/mesh and
// /parse/stl answer. The renderer plugs in here; until then no picture is made.
#include <string>

#include "geometry/mesh.hpp"

namespace stiltwork::web {

// Starts rendering the preview of mesh for task id (written to core::PreviewPath(id)) on a
// thread of its own, with a time limit of 30 s; returns at once.
void StartMeshPreview(const geometry::Mesh& mesh, const std::string& id);

}  // namespace stiltwork::web
