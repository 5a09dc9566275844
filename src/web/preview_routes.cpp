#include <memory>
#include <string>

#include "core/task.hpp"
#include "core/temp_files.hpp"
#include "geometry/mesh.hpp"
#include "preview/render.hpp"
#include "web/answer.hpp"
#include "web/routes.hpp"
#include "web/upload.hpp"

namespace stiltwork::web {

namespace {

constexpr double kPreviewSeconds = 30;

// Renders in the background to the task's preview path; the picture appears there when done.
void StartPreview(geometry::Mesh mesh, const std::string& path) {
    geometry::Boundaries box = mesh.Bounds();
    auto tris = std::make_shared<const geometry::Tris>(std::move(mesh.AsTris()));
    preview::StartRenderWithTimeout(kPreviewSeconds, std::move(tris), box, 0, 0, path, "", 0, "");
}

// Answers at once; the interface fetches the picture from /preview/mesh/:id later.
void MeshPreview(Context& c) {
    std::string id = c.Query("id");
    task::Progress(id, 10);
    geometry::Mesh mesh = AsMeshBuffer(c.req, "input");
    task::ThrowIfCanceled(id);
    task::Progress(id, 50);
    StartPreview(std::move(mesh), core::PreviewPath(id).string());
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
