// Support structures: the support request (points, planner, bracing, baseplate), the baseplate
// request, and the mesh of a support structure for display and slicing.
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdlib>

#include "core/worker_limit.hpp"
#include "geometry/manipulate.hpp"
#include "supports/baseplate.hpp"
#include "supports/support_pipeline.hpp"
#include "supports/tree_mesh.hpp"
#include "web/answer.hpp"
#include "web/routes.hpp"
#include "web/task_control.hpp"
#include "web/upload.hpp"

namespace stiltwork::web {

namespace {

// A JSON part whose values are refused (a spacing of 0, a number that is not finite) fails like
// any other document that does not fit its record.
template <class T>
void ReadJSON(Context& c, const char* field, T& target) {
    nlohmann::json doc = AsJSONFile(c.req, field);
    try {
        target = doc.get<T>();
    } catch (const nlohmann::json::exception& e) {
        Fail("unmarshal json file error: {}", e.what());
    } catch (const Canceled&) {
        throw;
    } catch (const Error& e) {
        Fail("unmarshal json file error: {}", e.what());
    }
}

// The support diameter the orientation weighs with: a missing or malformed value counts as 0.
float OptionalDiameter(const std::string& text) {
    char* end = nullptr;
    float v = std::strtof(text.c_str(), &end);
    if (text.empty() || end != text.c_str() + text.size() || !std::isfinite(v)) return 0;
    return v;
}

void SupportTree(Context& c) {
    RunJob(c, "supports", [&](jobs::Progress& work) {
        geometry::Mesh mesh = AsMeshBuffer(c.req, "input");
        supports::SupportRequest req;
        ReadJSON(c, "config", req.Config);
        ReadJSON(c, "points", req.UserPoints);
        req.Straight = c.Query("straight") == "true";
        req.Baseplate = FormValue(c.req, "baseplate") == "true";
        req.AutoPoints = FormValue(c.req, "auto") != "false";
        if (req.Config.IsOrient) req.SuppDiam = OptionalDiameter(FormValue(c.req, "suppdiam"));
        // The planner checks its supports at the printer's pixels and layers when the client names
        // them (mm; from 0.01 to 1), else at 0.05 mm.
        for (auto [key, target] :
             {std::pair{"check_pixel_mm", &req.CheckGrid.Pixel}, std::pair{"check_layer_mm", &req.CheckGrid.Layer}}) {
            std::string text = FormValue(c.req, key);
            if (text.empty()) continue;
            float v = OptionalDiameter(text);
            if (!(v >= 0.01f && v <= 1)) Fail("{} must be from 0.01 to 1 mm, not {}", key, text);
            *target = v;
        }
        work.Part(0.1);
        req.Work = work.Part(0.85);
        req.Seats = supports::ProcessSeats();
        auto tree = supports::RunSupports(mesh, req);
        // Through a json first: its keys sorted, as the answer has always been written.
        c.JSON(nlohmann::json(*tree));
    });
}

void Baseplate(Context& c) {
    RunJob(c, "baseplate", [&](jobs::Progress& work) {
        // The baseplate's thickness has the range of the configuration's base_height_mm.
        const auto& limit = supports::SupportCfg::LimitOf("base_height_mm");
        float height = Float32In(c.req, "height", limit.lo, limit.hi, limit.unit);
        int number = Int(c.req, "number");
        if (number < 0) Fail("number of meshes must not be negative");
        std::vector<geometry::Mesh> meshes;
        std::vector<std::string> types;
        for (int k = 1; k <= number; k++) {
            meshes.push_back(AsModelMesh(c.req, "input_" + std::to_string(k)));
            types.push_back(FormValue(c.req, "type_" + std::to_string(k)));
        }
        if (c.Query("orient") == "true") {
            auto matrix = geometry::manipulate::Matrix4FromJson(AsJSONFile(c.req, "matrix"));
            for (std::size_t i = 0; i < meshes.size(); i++)
                if (types[i] == "object") geometry::manipulate::Apply(meshes[i], matrix);
        }
        work.Set(0.2);
        work.Check();
        geometry::Mesh plate = supports::OldGenerate(std::move(meshes), types, height);
        work.Set(0.7);
        work.Check();
        MeshAnswer(c, std::move(plate.AsTris()).RawReader());
    });
}

// The mesh of a support structure as /support/tree answers it (or its "tree" alone), possibly
// edited, with the radii of the configuration: the same solids the slicer gets. The optional
// form value "steps" (segments around a pillar, 3 to 64; 16 when absent) lets the interface ask
// for a lighter mesh to draw.
void SupportMesh(Context& c) {
    RunJob(c, "solids", [&](jobs::Progress& work) {
        int steps = 16;
        if (!FormValue(c.req, "steps").empty()) {
            steps = Int(c.req, "steps");
            if (steps < 3 || steps > 64) Fail("steps must be from 3 to 64, not {}", steps);
        }
        nlohmann::json doc = AsJSONFile(c.req, "tree");
        supports::SupportCfg cfg;
        ReadJSON(c, "config", cfg);
        supports::TreeBuild tree;
        try {
            tree = (doc.is_object() && doc.contains("tree") ? doc["tree"] : doc).get<supports::TreeBuild>();
        } catch (const nlohmann::json::exception& e) {
            Fail("unmarshal json file error: {}", e.what());
        } catch (const Error& e) {
            Fail("unmarshal json file error: {}", e.what());
        }
        supports::ApplyRadii(tree, cfg);
        work.Part(0.15);
        // The solids take 80 of the 100: a big structure (thousands of heads on a pillar each) is
        // most of the request, so its bar moves while they are made and Cancel stops them.
        geometry::Mesh mesh = supports::MergeResult(tree, steps, work.Part(0.8));
        if (doc.is_object() && doc.contains("baseV") && doc["baseV"].is_array()) {
            // The baseplate travels as vertices and triangle indices.
            std::vector<geometry::Vertex> v;
            for (const auto& p : doc["baseV"])
                v.push_back({p.at("X").get<float>(), p.at("Y").get<float>(), p.at("Z").get<float>()});
            mesh.MergeWithBoundaries(
                supports::BaseplateFromArrays(v, doc.value("baseT", std::vector<std::uint32_t>{})));
        }
        work.Check();
        MeshAnswer(c, std::move(mesh.AsTris()).RawReader());
    });
}

}  // namespace

void InstallSupportRoutes(Router::Group& api) {
    api.Post("/support/tree", SupportTree);
    api.Post("/support/mesh", SupportMesh);
    api.Post("/baseplate", Baseplate);
    // Every field of the support configuration with its kind, default, range and unit: the
    // interface takes its defaults and limits from here.
    api.Get("/support/schema", [](Context& c) { c.JSON(supports::SupportCfg::Schema()); });
}

}  // namespace stiltwork::web
