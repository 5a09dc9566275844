#include <memory>
#include <string>

#include "core/temp_files.hpp"
#include "geometry/mesh.hpp"
#include "web/answer.hpp"
#include "web/mesh_preview.hpp"
#include "web/routes.hpp"
#include "web/task_control.hpp"
#include "web/upload.hpp"

namespace stiltwork::web {

namespace {

// Answers at once; the interface fetches the picture from /preview/mesh/:id later.
void MeshPreview(Context& c) {
    const std::string id = c.Query("id");
    RunJob(c, "preview", [&](jobs::Progress& work) {
        geometry::Mesh mesh = AsMeshBuffer(c.req, "input");
        work.Check();
        work.Set(0.6);
        core::PreviewPath(id);  // refuses an id that cannot name a file
        if (!StartMeshPreview(std::move(mesh), id)) {
            return c.Error("preview queue is full: try again once the previews already asked for are done", 503);
        }
        c.Text("OK");
    });
}

void PreviewPicture(Context& c) { FileAnswer(c, core::PreviewPath(c.Param("id"))); }

}  // namespace

void InstallPreviewRoutes(Router::Group& api) {
    api.Post("/mesh/preview", MeshPreview);
    api.Get("/preview/mesh/:id", PreviewPicture);
}

}  // namespace stiltwork::web
