// Repair, health, split and orientation through the real process: the meshes they answer read
// back by the geometry library, their task progress and cancellation, and their refusals.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstring>
#include <string>

#include "api/slice_requests.hpp"
#include "geometry/packed_mesh.hpp"
#include "geometry/shapes.hpp"
#include "support/server_process.hpp"

namespace stiltwork::testing {
namespace {

using geometry::Mesh;
using geometry::testing::GridBox;
using nlohmann::json;

std::string API(const std::string& path) { return std::string("/api/editor/v1") + path; }

// The mesh travels as a file part named input, and each value follows as a plain field with no
// file name or content type. Values left empty send the mesh alone, which the tests use to provoke
// a missing-parameter refusal.
httplib::MultipartFormDataItems Form(const Mesh& mesh, std::vector<std::pair<std::string, std::string>> values = {}) {
    httplib::MultipartFormDataItems form{{"input", RawPacked(mesh), "input.bin", "application/binary"}};
    for (auto& [k, v] : values) form.push_back({k, v, "", ""});
    return form;
}

// Parsing runs with exceptions off, so a body that is not JSON yields an empty string and the
// caller's comparison fails with a readable message instead of a throw. The result must hold a
// response, since it is dereferenced unchecked.
std::string Message(const httplib::Result& res) {
    auto doc = json::parse(res->body, nullptr, false);
    return doc.is_object() && doc.contains("message") ? doc["message"].get<std::string>() : "";
}

// A box with the facet nearest the top middle removed and another flipped.
Mesh BrokenBox() {
    Mesh m = GridBox();
    std::uint32_t top = 0;
    for (std::uint32_t f = 0; f < m.Count(); ++f) {
        auto [a, b, c] = m.Tri(f);
        // Later matches overwrite earlier ones, so the last facet in index order with all three
        // corners at height 10 is the one removed.
        if (a.Z == 10 && b.Z == 10 && c.Z == 10) top = f;
    }
    // Deleting comes first, so facet 0 is picked from the mesh that remains and the flipped facet
    // cannot be the one deleted.
    m.Del(top);
    m.FlipNormal(0);
    return m;
}

// The raw packed meshes of an answer, one after another.
std::vector<geometry::Tris> Meshes(const std::string& body) {
    std::vector<geometry::Tris> out;
    std::size_t at = 0;
    // Each mesh is a 4-byte length n, n bytes, a 4-byte length m, then m bytes. With n = 100 and m
    // = 40 the second length sits at offset 104 and the next mesh starts at 148. An empty mesh is
    // eight zero bytes and still counts as one entry.
    while (at + 8 <= body.size()) {
        std::uint32_t n = 0, m = 0;
        std::memcpy(&n, body.data() + at, 4);
        std::memcpy(&m, body.data() + at + 4 + n, 4);
        out.push_back(geometry::BufferParse(std::string_view(body).substr(at, 8 + n + m)));
        at += 8 + n + m;
    }
    // Stray trailing bytes, or lengths that run past the end, show up here as a mismatch.
    EXPECT_EQ(at, body.size());
    return out;
}

// One server process serves the whole suite, so its tasks and stored models outlast a single test.
// The tests therefore use different task ids, and a new test needs its own.
class MeshOpsRoutes : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        server_ = new ServerProcess();
        server_->Start();
    }
    static void TearDownTestSuite() { delete server_; }
    static httplib::Result Post(const std::string& path, const httplib::MultipartFormDataItems& form) {
        return server_->Client()->Post(API(path), form);
    }
    static json Health(const Mesh& m) {
        auto res = Post("/health", Form(m));
        // A fatal ASSERT needs a void function, so a bad status is only recorded here and parsing
        // goes on.
        EXPECT_EQ(res->status, 200) << res->body;
        return json::parse(res->body);
    }
    static inline ServerProcess* server_ = nullptr;
};

TEST_F(MeshOpsRoutes, RepairAnswersTheMendedMeshWithItsCountsAndProgress) {
    Mesh broken = BrokenBox();
    json before = Health(broken);
    EXPECT_EQ(before["OK"], false);
    // Removing one triangle leaves its three edges with a single neighbour each, forming one hole.
    // The flipped facet adds no open edge and is counted separately.
    EXPECT_EQ(before["OpenEdges"], 3);
    EXPECT_EQ(before["Holes"], 1);
    EXPECT_EQ(before["FlippedFacets"], 1);
    EXPECT_EQ(before["SliceRisk"], true);

    auto res = Post("/repair?id=rep", Form(broken, {{"threshold", "0"}}));
    ASSERT_EQ(res->status, 200) << res->body;
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/binary");
    json report = json::parse(res->get_header_value("X-Repair-Report"));
    EXPECT_EQ(report["HolesFilled"], 1);
    EXPECT_EQ(report["FlippedFacets"], 1);
    Mesh repaired = geometry::TriToMesh(geometry::BufferParse(res->body));
    // A three-sided hole takes one triangle to fill, and turning a facet back adds none, so the
    // count returns to that of the intact box.
    EXPECT_EQ(repaired.Count(), GridBox().Count());
    EXPECT_EQ(Health(repaired)["OK"], true);
    EXPECT_EQ(std::stoi(server_->Client()->Get(API("/progress/rep"))->body), 100);
}

TEST_F(MeshOpsRoutes, RepairRefusesBadParametersAndCancelledTasks) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> values;
        std::string message;
    };
    for (const Case& c : {Case{{}, "expected parameter is not set: threshold"},
                          Case{{{"threshold", "abc"}}, "parsing uint32 failed"}}) {
        auto res = Post("/repair", Form(BrokenBox(), c.values));
        EXPECT_EQ(res->status, 500);
        EXPECT_NE(Message(res).find(c.message), std::string::npos) << Message(res);
    }
    // Cancelling before the tasks start keeps the outcome free of timing, because Post blocks
    // until the answer arrives. The three requests share the id, so the cancellation has to hold
    // beyond the first refusal.
    ASSERT_EQ(server_->Client()->Get(API("/cancel/stop"))->status, 200);
    for (std::string route : {"/repair?id=stop", "/split?id=stop", "/orient?id=stop"}) {
        // One form carries the settings for all three routes, so a missing parameter cannot be the
        // reason for the failure.
        auto res = Post(route, Form(BrokenBox(), {{"threshold", "0"}, {"suppdiam", "0.4"}}));
        EXPECT_EQ(res->status, 500) << route;
        EXPECT_EQ(Message(res), "request canceled") << route;
    }
}

TEST_F(MeshOpsRoutes, SplitAnswersEveryPieceOrOneEmptyMesh) {
    Mesh two = GridBox(2);
    Mesh other = GridBox(2, {20, 0, 0}, {30, 10, 10});
    two.MergeNoSort(other);
    auto res = Post("/split?id=sp", Form(two));
    ASSERT_EQ(res->status, 200) << res->body;
    auto pieces = Meshes(res->body);
    ASSERT_EQ(pieces.size(), 2u);
    // The sum shows that no facet was lost or doubled, whatever order the pieces come in.
    EXPECT_EQ(pieces[0].Count() + pieces[1].Count(), two.Count());
    EXPECT_EQ(res->get_header_value("X-Pieces"), "2");

    res = Post("/split", Form(GridBox(2)));
    ASSERT_EQ(res->status, 200);
    // A model in one piece is answered with both lengths zero, not with a copy of itself.
    EXPECT_EQ(res->body, std::string(8, '\0'));
}

TEST_F(MeshOpsRoutes, OrientLaysAStandingPlateFlatForUploadsAndStoredModels) {
    Mesh plate = GridBox(10, {0, 0, 0}, {40, 2, 30});
    auto res = Post("/orient?id=or", Form(plate, {{"threshold", "45"}, {"suppdiam", "0.4"}}));
    ASSERT_EQ(res->status, 200) << res->body;
    Mesh turned = geometry::TriToMesh(geometry::BufferParse(res->body));
    // The plate measures 40 by 2 by 30 and starts 30 high; only lying on its 40 by 30 face brings
    // the height down to 2.
    EXPECT_NEAR(turned.ZMax - turned.ZMin, 2, 1e-3);
    json transform = json::parse(res->get_header_value("X-Transform"));
    EXPECT_TRUE(transform.contains("x00"));

    // A stored model by its UUID; its record says how healthy it is.
    httplib::MultipartFormDataItems upload{{"file", plate.AsBinary(), "plate.stl", "application/octet-stream"}};
    auto stored = Post("/parse/mesh?id=up", upload);
    ASSERT_EQ(stored->status, 200) << stored->body;
    json record = json::parse(stored->body);
    EXPECT_EQ(record["Health"]["OK"], true);
    EXPECT_EQ(record["Health"]["Facets"], plate.Count());
    // The form holds settings only, as the UUID in the path names the mesh.
    auto byId = Post("/orient/" + record["UUID"].get<std::string>() + "?id=or2",
                     {{"threshold", "45", "", ""}, {"suppdiam", "0.4", "", ""}});
    ASSERT_EQ(byId->status, 200) << byId->body;
    Mesh alsoTurned = geometry::TriToMesh(geometry::BufferParse(byId->body));
    EXPECT_NEAR(alsoTurned.ZMax - alsoTurned.ZMin, 2, 1e-3);
    auto health = server_->Client()->Get(API("/health/" + record["UUID"].get<std::string>()));
    ASSERT_EQ(health->status, 200);
    EXPECT_EQ(json::parse(health->body)["OK"], true);

    auto missing = Post("/orient?id=or3", Form(plate, {{"threshold", "45"}}));
    EXPECT_EQ(missing->status, 500);
    EXPECT_NE(Message(missing).find("expected parameter is not set: suppdiam"), std::string::npos) << Message(missing);
}

}  // namespace
}  // namespace stiltwork::testing
