#include "web/mesh_preview.hpp"

#include <memory>

#include "core/error.hpp"
#include "core/log.hpp"
#include "core/temp_files.hpp"
#include "preview/render.hpp"

namespace stiltwork::web {

void StartMeshPreview(const geometry::Mesh& mesh, const std::string& id) {
    std::string path;
    try {
        path = core::PreviewPath(id).string();
    } catch (const Error& e) {
        log::Add("Preview", log::Warning, "no preview for this upload", e.what());
        return;
    }
    // The handler goes on to answer with (and drop) its mesh: the render keeps a copy.
    auto tris = std::make_shared<geometry::Tris>();
    tris->T = mesh.T;
    tris->V = mesh.V;
    preview::StartRenderWithTimeout(30, std::move(tris), mesh.Bounds(), 0, 0, path, "", 0, "");
}

}  // namespace stiltwork::web
