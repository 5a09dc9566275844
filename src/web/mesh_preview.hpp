#pragma once
// The preview picture of an uploaded model (/parse/mesh, /parse/stl, /mesh/preview), rendered
// in the background through the preview queue after the request answers.
#include <cstddef>
#include <string>

#include "geometry/mesh.hpp"

namespace stiltwork::web {

// How many upload previews stay in the temporary directory: the interface asks for a preview
// only while its upload goes on, so the oldest rendered beyond these go before their task
// expires (those still waiting for their render are not files yet; the queue bounds them).
inline constexpr std::size_t kKeptPreviews = 128;

// Queues the preview of mesh for task id (written to core::PreviewPath(id)), with a time limit
// of 30 s once it starts; returns at once. False (and logged) when the preview queue is full
// or the id cannot name a file.
bool StartMeshPreview(geometry::Mesh mesh, const std::string& id);

// Removes the previews this process rendered for tasks whose records have expired (the interface
// asks for a preview only while its upload is going on); run by the maintenance job.
void RemoveGonePreviews();

}  // namespace stiltwork::web
