#include "objects/store.hpp"
#include "web/answer.hpp"
#include "web/routes.hpp"
#include "web/upload.hpp"

namespace stiltwork::web {

namespace {

// The form file "Object" as a record; a missing or malformed part gives what could be read.
objects::Object ObjectPart(const httplib::Request& req) {
    try {
        return objects::FromJSON(AsJSONFile(req, "Object"));
    } catch (const Error&) {
        return objects::Object{};
    }
}

}  // namespace

void InstallObjectRoutes(Router::Group& api) {
    api.Post("/mesh/set", [](Context& c) {
        objects::Object record = ObjectPart(c.req);
        std::optional<geometry::Mesh> mesh;
        try {
            mesh = AsMeshBuffer(c.req, "Mesh");
        } catch (const Error&) {
            // Stored without a mesh file: reading its mesh later reports that.
        }
        c.JSON(objects::ToJSON(objects::Objects().Add(std::move(record), mesh ? &mesh->AsTris() : nullptr)));
    });
    api.Get("/mesh/get/:UUID", [](Context& c) { c.JSON(objects::ToJSON(objects::Objects().Get(c.Param("UUID")))); });
    api.Get("/mesh/get/mesh/:UUID", [](Context& c) { MeshAnswer(c, objects::Objects().TrisReader(c.Param("UUID"))); });
}

}  // namespace stiltwork::web
