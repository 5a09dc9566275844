// Automatic orientation of an uploaded or a stored mesh. The answer is the turned mesh; the
// rotation itself travels in the "X-Transform" header (keys "x00" … "x33") so the interface can
// turn its placement instead of replacing the model. With the form values "width", "depth" and
// "height" (the build volume over the model's scale) only orientations that fit it compete, and
// "X-Orient-Fits" says whether the one chosen does.
#include <string>

#include "core/error.hpp"
#include "core/log.hpp"
#include "geometry/manipulate.hpp"
#include "objects/store.hpp"
#include "supports/orienter.hpp"
#include "web/answer.hpp"
#include "web/routes.hpp"
#include "web/task_control.hpp"
#include "web/upload.hpp"

namespace stiltwork::web {

namespace {

void Orient(Context& c, jobs::Progress& work, geometry::Mesh mesh, std::string_view logText) {
    float threshold = Float32In(c.req, "threshold", 0, 90, "degrees");
    float suppDiam = Float32In(c.req, "suppdiam", 0, 20, "mm");
    // The build volume the turned model must fit, in the mesh's units; optional.
    supports::BuildVolume volume;
    if (!FormValue(c.req, "width").empty()) {
        volume = {Float32In(c.req, "width", 0, 4000, "mm"), Float32In(c.req, "depth", 0, 4000, "mm"),
                  Float32In(c.req, "height", 0, 4000, "mm")};
        if (!(volume.width > 0 && volume.depth > 0 && volume.height > 0)) {
            Fail("the build volume must be positive: {} x {} x {} mm", volume.width, volume.depth, volume.height);
        }
    }
    work.Part(0.2);
    supports::Orientation best = supports::AutoOrient(mesh, threshold, suppDiam, work.Part(0.7), volume);
    log::Add("web", log::Notice, logText, best.cost);
    if (volume.Limits()) c.res.set_header("X-Orient-Fits", best.fits ? "true" : "false");
    work.Check();
    c.res.set_header("X-Transform", geometry::manipulate::Matrix4ToJson(best.transform).dump());
    MeshAnswer(c, std::move(mesh.AsTris()).RawReader());
}

void OrientUpload(Context& c) {
    RunJob(c, "orient",
           [&](jobs::Progress& work) { Orient(c, work, AsModelMesh(c.req, "input"), "cost of best orientation: "); });
}

void OrientStored(Context& c) {
    RunJob(c, "orient", [&](jobs::Progress& work) {
        geometry::Mesh mesh = objects::Objects().Mesh(c.Param("UUID"));
        Orient(c, work, std::move(AsModel(mesh)), "The best orientation cost");
    });
}

}  // namespace

void InstallOrientRoutes(Router::Group& api) {
    api.Post("/orient", OrientUpload);
    api.Post("/orient/:UUID", OrientStored);
}

}  // namespace stiltwork::web
