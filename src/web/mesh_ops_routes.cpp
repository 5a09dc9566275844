// Mesh repair, the health check and split: decode, run the operation as the job of the request's
// task, answer the mesh (or the pieces, or the counts).
#include <string>

#include "core/log.hpp"
#include "meshops/health.hpp"
#include "meshops/repair.hpp"
#include "meshops/split.hpp"
#include "objects/store.hpp"
#include "web/answer.hpp"
#include "web/mesh_preview.hpp"
#include "web/routes.hpp"
#include "web/task_control.hpp"
#include "web/upload.hpp"

namespace stiltwork::web {

namespace {

// The repair works on the mesh in place: the outcome only feeds the report, and the answer is sent
// from the same mesh variable that was decoded from the upload.
void RepairMesh(Context& c) {
    RunJob(c, "repair", [&](jobs::Progress& work) {
        geometry::Mesh mesh = AsModelMesh(c.req, "input");
        std::uint32_t threshold = Uint32(c.req, "threshold");
        work.Part(0.1);
        meshops::RepairOutcome outcome = meshops::RepairUnlessWorse(mesh, threshold, work.Part(0.8));
        work.Check();
        // Dumped without indentation and with non-ASCII characters escaped, so the report stays on
        // one line of plain ASCII and can travel as a header value beside the binary mesh.
        std::string report = meshops::ToJSON(outcome).dump(-1, ' ', true);
        log::Add("Repair", log::Notice, "Repair done", report);
        c.res.set_header("X-Repair-Report", report);
        MeshAnswer(c, std::move(mesh.AsTris()).RawReader());
    });
}

// The health of an uploaded mesh, or of a stored one by UUID.
void HealthOfUpload(Context& c) {
    RunJob(c, "health", [&](jobs::Progress& work) {
        geometry::Mesh mesh = AsModelMesh(c.req, "input");
        work.Set(0.3);
        c.JSON(meshops::ToJSON(meshops::CheckHealth(mesh)));
    });
}

void HealthOfStored(Context& c) {
    RunJob(c, "health", [&](jobs::Progress& work) {
        geometry::Mesh mesh(objects::Objects().TrisRead(c.Param("UUID")));
        work.Set(0.3);
        // A stored mesh arrives as bare triangles, so it passes through AsModel before it is
        // counted, where an upload has AsModelMesh.
        c.JSON(meshops::ToJSON(meshops::CheckHealth(AsModel(mesh))));
    });
}

void Split(Context& c) {
    const std::string id = c.Query("id");
    RunJob(c, "split", [&](jobs::Progress& work) {
        geometry::Mesh mesh = AsModelMesh(c.req, "input");
        work.Part(0.2);
        meshops::Pieces pieces = meshops::Split(mesh, work.Part(0.5));
        work.Check();
        std::string body;
        // A split that reports an error does not fail the request: the client gets the bytes of an
        // empty mesh and an X-Pieces of 0.
        if (!pieces.error.empty()) {
            log::Add("Split", log::Notice, pieces.error);
            body = geometry::Tris().RawReader().Bytes();
        } else {
            for (std::size_t i = 0; i < pieces.meshes.size(); ++i) {
                // Previews are named by task id and piece index, so id "a" with two pieces gives
                // "a_0" and "a_1", in the order of the meshes in the body. This comes before the
                // next line, which may move the piece's triangles away.
                StartMeshPreview(pieces.meshes[i], id + "_" + std::to_string(i));
                body += std::move(pieces.meshes[i].AsTris()).RawReader().Bytes();
            }
        }
        c.res.set_header("X-Pieces", std::to_string(pieces.error.empty() ? pieces.meshes.size() : 0));
        c.res.set_content(std::move(body), kBinary);
    });
}

}  // namespace

void InstallMeshOpsRoutes(Router::Group& api) {
    api.Post("/repair", RepairMesh);
    api.Post("/health", HealthOfUpload);
    api.Get("/health/:UUID", HealthOfStored);
    api.Post("/split", Split);
}

}  // namespace stiltwork::web
