// Saving resin: hollowing with an optional lattice, drain holes, and the check for cups and
// resin traps. Every route takes the model as the multipart file "input" (a raw packed mesh)
// and the task id as the query parameter "id" (progress at /progress/:id, cancel at
// /cancel/:id); a failure is status 500 {"message": text, "code": code}, a cancelled task
// "request canceled" with the code "canceled".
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
//
// POST /hole?id=ID
//   form: input (file), holes (file, JSON): [{"radius", "start_x", "start_y", "start_z",
//         "end_x", "end_y", "end_z"}, ...], mm; each hole is a cylinder between the centres of
//         its end faces. To drill from a clicked point p with surface normal n (unit, outward),
//         depth d: start = p + n, end = p − n·d (the cut reaches 1.5 mm beyond both ends).
//   answer: 200 application/binary, the model with every hole cut, in order. A hole that meets
//   no facet, or cannot be cut, fails the request ("hole 2 of 3: ...") and nothing is drilled;
//   so do a radius outside 0.1 to 100 mm, an end outside the build volume and more than 1 000
//   holes.
//
// POST /cup?id=ID
//   form: input (file)
//   answer: 200 application/json, null when there is nothing to report, else
//   [{"type": "cup" | "trap", "volume": mm² (sum of the chain's hole areas),
//     "start": {"X","Y","Z"}, "end": {"X","Y","Z"} (centres of the first and last hole),
//     "holes": [{"center": {"X","Y","Z"}, "area": mm², "points": [{"X","Y","Z"}, ...]}, ...]}]
//   A "cup" is a cavity over solid material (it holds resin); a "trap" is open below and
//   covered above (it sucks on the film). Layers are 0.1 mm apart.
#include <nlohmann/json.hpp>

#include <cmath>
#include <string>
#include <vector>

#include "core/log.hpp"
#include "meshops/drill.hpp"
#include "meshops/hollow.hpp"
#include "slicer/detect/cups.hpp"
#include "web/answer.hpp"
#include "web/routes.hpp"
#include "web/task_control.hpp"
#include "web/upload.hpp"

namespace stiltwork::web {

namespace {

// Runs a mesh operation; a failure other than a cancellation is logged under module before it
// reaches the client.
template <class F>
geometry::Mesh LoggedFailure(const char* module, F&& operation) {
    try {
        return operation();
    } catch (const Canceled&) {
        throw;
    } catch (const Error& e) {
        log::Add(module, log::Error, e.what());
        throw;
    }
}

void Hollowing(Context& c) {
    RunJob(c, "hollow", [&](jobs::Progress& work) {
        meshops::HollowSettings settings;
        settings.thicknessMM = Float32(c.req, "thickness");
        settings.precision = Uint32(c.req, "precision");
        settings.infill = FormValue(c.req, "infill") == "true";
        meshops::CheckHollowSettings(settings);
        geometry::Mesh mesh = AsModelMesh(c.req, "input");
        work.Part(0.1);
        geometry::Mesh hollow = LoggedFailure(settings.infill ? "Hollow/Infill" : "Hollow",
                                              [&] { return meshops::Hollow(mesh, settings, work.Part(0.8)); });
        work.Check();
        MeshAnswer(c, std::move(hollow.AsTris()).RawReader());
    });
}

float HoleNumber(const nlohmann::json& j, const char* key) {
    if (!j.contains(key) || !j[key].is_number()) Fail("unmarshal json file error: hole needs a number \"{}\"", key);
    return j[key].get<float>();
}

void Hole(Context& c) {
    RunJob(c, "drill", [&](jobs::Progress& work) {
        geometry::Mesh mesh = AsModelMesh(c.req, "input");
        nlohmann::json doc = AsJSONFile(c.req, "holes");
        if (!doc.is_array()) Fail("unmarshal json file error: holes must be a list");
        std::vector<meshops::DrainHole> holes;
        for (const auto& j : doc) {
            if (!j.is_object()) Fail("unmarshal json file error: a hole must be an object");
            holes.push_back({HoleNumber(j, "radius"),
                             {HoleNumber(j, "start_x"), HoleNumber(j, "start_y"), HoleNumber(j, "start_z")},
                             {HoleNumber(j, "end_x"), HoleNumber(j, "end_y"), HoleNumber(j, "end_z")}});
        }
        work.Part(0.1);
        geometry::Mesh drilled =
            LoggedFailure("Hole", [&] { return meshops::DrillHoles(mesh, holes, work.Part(0.8)); });
        work.Check();
        MeshAnswer(c, std::move(drilled.AsTris()).RawReader());
    });
}

void Cup(Context& c) {
    RunJob(c, "cups", [&](jobs::Progress& work) {
        geometry::Mesh mesh = AsModelMesh(c.req, "input");
        work.Part(0.2);
        auto issues = slicer::detect::Detect(mesh, 0.1f, work.Part(0.7));
        work.Check();
        std::string body = slicer::detect::ToJSON(issues).dump();
        c.res.status = 200;
        c.res.set_content(std::move(body), "application/json");
    });
}

}  // namespace

void InstallHollowRoutes(Router::Group& api) {
    api.Post("/hollowing", Hollowing);
    api.Post("/hole", Hole);
    api.Post("/cup", Cup);
}

}  // namespace stiltwork::web
