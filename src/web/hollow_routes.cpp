// Saving resin: hollowing with an optional lattice, drain holes, and the check for cups and
// resin traps. Every route takes the model as the multipart file "input" (a raw packed mesh)
// and the task id as the query parameter "id" (progress at /progress/:id, cancel at
// /cancel/:id); a failure is status 500 {"message": text}, a cancelled task "request canceled".
//
// POST /hollowing?id=ID
//   form: input (file), thickness (mm, > 0), precision (1 draft, 2 coarse, 3 normal, 4 fine,
//         5 finest: 10, 20, 50, 100, 200 cells along the cavity's longest side), infill
//         ("true" fills the cavity with a gyroid lattice)
//   answer: 200 application/binary, the model with its inner surface added, wound towards the
//   cavity (with infill: the surface of the empty half of a gyroid lattice inside the wall).
//   A precision outside 1 to 5, a thickness that is not positive, a wall that leaves no cavity
//   and a lattice that cannot be built are refused with a message; the model is never answered
//   unchanged.
#include <string>

#include "core/log.hpp"
#include "core/task.hpp"
#include "meshops/hollow.hpp"
#include "web/answer.hpp"
#include "web/routes.hpp"
#include "web/task_control.hpp"
#include "web/upload.hpp"

namespace stiltwork::web {

namespace {

void Hollowing(Context& c) {
    std::string id = c.Query("id");
    task::StartProgress(id, 0);
    meshops::HollowSettings settings;
    settings.thickness = Float32(c.req, "thickness");
    settings.precision = Uint32(c.req, "precision");
    settings.infill = FormValue(c.req, "infill") == "true";
    meshops::CheckHollowSettings(settings);
    geometry::Mesh mesh = AsMeshBuffer(c.req, "input");
    task::Progress(id, 10);
    task::ThrowIfCanceled(id);
    geometry::Mesh hollow;
    try {
        hollow = meshops::Hollow(mesh, settings, TaskControl(id));
    } catch (const task::Canceled&) {
        throw;
    } catch (const Error& e) {
        log::Add(settings.infill ? "Hollow/Infill" : "Hollow", log::Error, e.what());
        throw;
    }
    task::ThrowIfCanceled(id);
    MeshAnswer(c, std::move(hollow.AsTris()).RawReader());
    task::Progress(id, settings.infill ? 10 : 30);
}

}  // namespace

void InstallHollowRoutes(Router::Group& api) {
    api.Post("/hollowing", Hollowing);
}

}  // namespace stiltwork::web
