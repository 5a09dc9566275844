#include <memory>
#include <string>

#include "core/task.hpp"
#include "core/temp_files.hpp"
#include "geometry/mesh.hpp"
#include "web/answer.hpp"
#include "web/mesh_preview.hpp"
#include "web/routes.hpp"
#include "web/upload.hpp"

namespace stiltwork::web {

namespace {

// Answers at once; the interface fetches the picture from /preview/mesh/:id later.
void MeshPreview(Context& c) {
    std::string id = c.Query("id");
    task::Progress(id, 10);
    geometry::Mesh mesh = AsMeshBuffer(c.req, "input");
    task::ThrowIfCanceled(id);
    task::Progress(id, 50);
    core::PreviewPath(id);  // refuses an id that cannot name a file
    if (!StartMeshPreview(std::move(mesh), id)) {
        return c.Error("preview queue is full: try again once the previews already asked for are done", 503);
    }
    task::Progress(id, 30);
    c.Text("OK");
}

void PreviewPicture(Context& c) { FileAnswer(c, core::PreviewPath(c.Param("id"))); }

}  // namespace

void InstallPreviewRoutes(Router::Group& api) {
    api.Post("/mesh/preview", MeshPreview);
    api.Get("/preview/mesh/:id", PreviewPicture);
}

}  // namespace stiltwork::web
