// The plate document's routes through the real process: one upload, then every step run by
// settings and ids alone, gives the layers today's routes give when the mesh travels each time;
// a cancelled run ends at once with its code; refusals carry their codes.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "api/slice_requests.hpp"
#include "geometry/manipulate.hpp"
#include "geometry/mesh.hpp"
#include "geometry/packed_mesh.hpp"
#include "geometry/shapes.hpp"
#include "io/load_type.hpp"
#include "printfile/registry.hpp"
#include "support/paths.hpp"
#include "support/sanitizer.hpp"
#include "support/shared_server.hpp"

namespace stiltwork::testing {
namespace {

using geometry::Mesh;
using nlohmann::json;

std::string API(const std::string& path) { return "/api/editor/v1" + path; }

// The placement as the editor sends it: 16 numbers, column by column.
json Columns(const geometry::Matrix& m) {
    return {m.X00, m.X10, m.X20, m.X30, m.X01, m.X11, m.X21, m.X31,
            m.X02, m.X12, m.X22, m.X32, m.X03, m.X13, m.X23, m.X33};
}

class DocumentRoutes : public SharedServer<DocumentRoutes> {
  protected:
    static httplib::Result Post(const std::string& path, const httplib::MultipartFormDataItems& form) {
        return server_->Client()->Post(API(path), form);
    }
    static httplib::Result PostEmpty(const std::string& path) {
        return server_->Client()->Post(API(path), "", "application/json");
    }
    static Mesh MeshOf(const httplib::Result& res) {
        EXPECT_EQ(res->status, 200) << res->body;
        return geometry::TriToMesh(geometry::BufferParse(res->body));
    }
    // Stores the model as the editor's upload does; its store id.
    static std::string Upload(const std::string& stl) {
        auto res = Post("/parse/mesh?id=upload", {{"file", stl, "model.stl", "application/octet-stream"}});
        EXPECT_EQ(res->status, 200) << res->body;
        return json::parse(res->body)["UUID"];
    }
    static json Put(const std::string& doc, const json& body) {
        auto res = server_->Client()->Put(API("/document/" + doc), body.dump(), "application/json");
        EXPECT_EQ(res->status, 200) << res->body;
        return json::parse(res->body);
    }
    // Slices the plate mesh through /printer/slice/preview and waits for its layers.
    static void SliceToday(const Mesh& mesh, const json& machine, const json& profile, std::string& dir, int& layers) {
        auto res =
            Post("/printer/slice/preview?id=today", {{"file", RawPacked(mesh), "plate.bin", "application/binary"},
                                                     {"machine", machine.dump(), "machine.json", "application/json"},
                                                     {"profile", profile.dump(), "profile.json", "application/json"}});
        ASSERT_EQ(res->status, 200) << res->body;
        json answer = json::parse(res->body);
        dir = answer["path"];
        layers = std::stoi(answer["layerCount"].get<std::string>());
        ASSERT_EQ(WaitForJob(*server_->Client(), "today", 120).value("state", ""), "done");
    }
    static std::string Download(const httplib::Result& res, const std::filesystem::path& file) {
        EXPECT_EQ(res->status, 200) << res->body.substr(0, 200);
        std::ofstream(file, std::ios::binary) << res->body;
        return file.string();
    }
};

// A 10 mm box, repaired, hollowed with a 1.5 mm wall, drilled through its floor, centred on the
// screen and lifted 5 mm, with supports and a baseplate: the layers of the document's print are
// the layers of the same plate made through today's routes, and the document's steps are done.
TEST_F(DocumentRoutes, OneUploadGivesTheLayersOfTodaysRoutes) {
    const json machine = Machine(600, 400, 50), profile = Profile(3, "Grey", 100);
    const std::string object = Upload(geometry::testing::GridBox(2, {0, 0, 0}, {10, 10, 10}).AsBinary());
    const geometry::Matrix place = geometry::Translate({-5, -5, 5});
    const json hole = {{"radius", 1.5}, {"start_x", 5}, {"start_y", 5}, {"start_z", -1},
                       {"end_x", 5},    {"end_y", 5},   {"end_z", 2.5}};
    TempDir tmp;

    // Today: the mesh goes up and comes back at every step, and the editor merges the plate.
    Mesh stored = MeshOf(server_->Client()->Get(API("/mesh/get/mesh/" + object)));
    Mesh repaired = MeshOf(Post(
        "/repair?id=r", {{"input", RawPacked(stored), "m.bin", "application/binary"}, {"threshold", "0", "", ""}}));
    Mesh hollowed = MeshOf(Post("/hollowing?id=h", {{"input", RawPacked(repaired), "m.bin", "application/binary"},
                                                    {"thickness", "1.5", "", ""},
                                                    {"precision", "2", "", ""}}));
    Mesh drilled =
        MeshOf(Post("/hole?id=d", {{"input", RawPacked(hollowed), "m.bin", "application/binary"},
                                   {"holes", json::array({hole}).dump(), "holes.json", "application/json"}}));
    geometry::manipulate::Apply(drilled, place);
    auto tree = Post("/support/tree?id=t", {{"input", RawPacked(drilled), "m.bin", "application/binary"},
                                            {"config", "{}", "config.json", "application/json"},
                                            {"points", "[]", "points.json", "application/json"},
                                            {"baseplate", "true", "", ""},
                                            {"check_pixel_mm", "0.05", "", ""},
                                            {"check_layer_mm", "0.1", "", ""}});
    ASSERT_EQ(tree->status, 200) << tree->body;
    Mesh solids = MeshOf(Post("/support/mesh?id=s", {{"tree", tree->body, "tree.json", "application/json"},
                                                     {"config", "{}", "config.json", "application/json"},
                                                     {"steps", "16", "", ""}}));
    // The plate carries the model the tree stands on: welded as the planner welds it (corners
    // within 1e-5 mm made one), which moves an edge pixel's grey now and then.
    drilled.ReImport(geometry::Tris(drilled));
    drilled.CalcBoundaries();
    drilled.MergeNoSort(solids);
    drilled.SortVertexes();
    drilled.SortByZ();
    drilled.CalcBoundaries();
    std::string todayDir;
    int todayLayers = 0;
    SliceToday(drilled, machine, profile, todayDir, todayLayers);
    auto converted = Post("/printer/slice/convert/ctb", {{"path", todayDir, "", ""}});
    const std::string today = Download(converted, tmp.path() / "today.ctb");

    // The document: settings and the store id only.
    json model = {{"key", "o1"},
                  {"object", object},
                  {"matrix", Columns(place)},
                  {"repair", {{"hole_edges", 0}}},
                  {"hollow", {{"thickness_mm", 1.5}, {"precision", 2}}},
                  {"holes", json::array({hole})},
                  {"supports", {{"config", json::object()}, {"points", nullptr}}},
                  {"baseplate", true}};
    json states = Put("plate1", {{"machine", machine}, {"profile", profile}, {"models", {model}}});
    EXPECT_EQ(states["models"]["o1"]["repair"], "stale") << states;
    auto run = PostEmpty("/document/plate1/run?model=o1&step=baseplate&id=run1");
    ASSERT_EQ(run->status, 200) << run->body;
    json ran = json::parse(run->body);
    EXPECT_EQ(ran["state"], "done");
    EXPECT_TRUE(ran["report"].contains("HolesFilled")) << ran["report"];
    EXPECT_EQ(ran["tree"]["tree"], json::parse(tree->body)["tree"]);
    EXPECT_EQ(std::stoi(server_->Client()->Get(API("/progress/run1"))->body), 100);
    json got = json::parse(server_->Client()->Get(API("/document/plate1"))->body);
    for (const char* step : {"repair", "hollow", "drill", "points", "tree", "baseplate"})
        EXPECT_EQ(got["models"]["o1"][step], "done") << step << got["models"];
    EXPECT_EQ(got["plate"]["slice"], "stale");
    // The meshes to draw: the model after a step in its own frame, the supports on the plate.
    Mesh docDrilled = MeshOf(server_->Client()->Get(API("/document/plate1/mesh?model=o1&step=drill")));
    EXPECT_NEAR(docDrilled.Bounds().ZMin, 0, 1e-4);
    Mesh drawn = MeshOf(server_->Client()->Get(API("/document/plate1/supports?model=o1&segments=6")));
    EXPECT_GT(drawn.Count(), 0u);
    EXPECT_LT(drawn.Count(), solids.Count());

    auto sliced = PostEmpty("/document/plate1/slice?id=slice1");
    ASSERT_EQ(sliced->status, 200) << sliced->body;
    json plate = json::parse(sliced->body);
    EXPECT_EQ(std::stoi(plate["layerCount"].get<std::string>()), todayLayers);
    ASSERT_EQ(WaitForJob(*server_->Client(), "slice1", 120).value("state", ""), "done");
    const std::string printed =
        Download(server_->Client()->Get(API("/document/plate1/print?ext=ctb")), tmp.path() / "document.ctb");

    auto a = printfile::NewFormat(today, {}).Printable();
    auto b = printfile::NewFormat(printed, {}).Printable();
    ASSERT_EQ(b->Size().Layers, a->Size().Layers);
    ASSERT_EQ(a->Size().Layers, todayLayers);
    int lit = 0;
    for (int i = 0; i < a->Size().Layers; ++i) {
        const auto la = a->LayerImage(i);
        ASSERT_EQ(b->LayerImage(i).pixels, la.pixels) << "layer " << i;
        lit += std::any_of(la.pixels.begin(), la.pixels.end(), [](std::uint8_t v) { return v != 0; });
    }
    EXPECT_EQ(lit, a->Size().Layers);
}

// The run answers the tree JSON of /support/tree byte for byte for the same model and check
// grid: after the points step as planned, after the baseplate step with the baseplate's vertices
// and triangles.
TEST_F(DocumentRoutes, ARunAnswersTheTreeOfTheSupportRoute) {
    const Mesh box = geometry::testing::GridBox(2, {0, 0, 0}, {10, 10, 10});
    const std::string object = Upload(box.AsBinary());
    const geometry::Matrix place = geometry::Translate({-5, -5, 5});
    Mesh placed = MeshOf(server_->Client()->Get(API("/mesh/get/mesh/" + object)));
    geometry::manipulate::Apply(placed, place);
    auto planned = [&](bool baseplate) {
        auto res = Post("/support/tree?id=t", {{"input", RawPacked(placed), "m.bin", "application/binary"},
                                               {"config", "{}", "config.json", "application/json"},
                                               {"points", "[]", "points.json", "application/json"},
                                               {"baseplate", baseplate ? "true" : "false", "", ""},
                                               {"check_pixel_mm", "0.05", "", ""},
                                               {"check_layer_mm", "0.1", "", ""}});
        EXPECT_EQ(res->status, 200) << res->body;
        return res->body;
    };
    json model = {{"key", "b"},
                  {"object", object},
                  {"matrix", Columns(place)},
                  {"supports", {{"config", json::object()}, {"points", nullptr}}},
                  {"baseplate", true}};
    Put("tree1", {{"machine", Machine(600, 400, 50)}, {"profile", Profile(3, "Grey", 100)}, {"models", {model}}});
    for (bool baseplate : {false, true}) {
        const std::string tree = planned(baseplate);
        ASSERT_EQ(json::parse(tree)["baseV"].is_null(), !baseplate) << tree.substr(0, 200);
        auto run = PostEmpty(std::string("/document/tree1/run?model=b&step=") + (baseplate ? "baseplate" : "points"));
        ASSERT_EQ(run->status, 200) << run->body.substr(0, 200);
        EXPECT_NE(run->body.find("\"tree\":" + tree), std::string::npos)
            << (baseplate ? "baseplate" : "points") << ": " << run->body.substr(0, 300) << "\n"
            << tree.substr(0, 300);
    }
}

// A run is cancelled through the task's cancel route and answers within a second with the code
// "canceled"; the step it stopped stays stale.
TEST_F(DocumentRoutes, ACancelledRunEndsWithinASecond) {
    // Unoptimised and watching every allocation, the sanitizer build takes minutes to place this
    // model's points; the runner's cancel is checked there by the document's own tests.
    if (kAddressSanitizer) GTEST_SKIP() << "timed in the normal build only";
    Mesh head = io::LoadType(OcctModel("head.stl").string(), "stl");
    head.CalcBoundaries();
    const std::string object = Upload(head.AsBinary());
    json model = {{"key", "head"},
                  {"object", object},
                  {"matrix", Columns(geometry::Translate({0, 0, 5 - head.Bounds().ZMin}))},
                  {"supports", {{"config", json::object()}, {"points", nullptr}}}};
    Put("cancel1", {{"machine", Machine(1440, 2560, 50)}, {"profile", Profile(3, "Grey", 50)}, {"models", {model}}});
    auto answer = std::async(std::launch::async,
                             [] { return PostEmpty("/document/cancel1/run?model=head&step=tree&id=stopme"); });
    // Cancelled once its points are placed and the planner runs (the planner's share of the
    // run starts at 22.5 %, a quarter of the nine tenths the points step gives the planner).
    int percent = 0;
    for (int i = 0; i < 1200 && percent < 22; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        percent = std::stoi(server_->Client()->Get(API("/progress/stopme"))->body);
    }
    ASSERT_GE(percent, 22);
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
        << "the run ended before the cancel";
    ASSERT_EQ(server_->Client()->Get(API("/cancel/stopme"))->status, 200);
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(1)), std::future_status::ready);
    auto res = answer.get();
    EXPECT_EQ(res->status, 500);
    json error = json::parse(res->body);
    EXPECT_EQ(error["code"], "canceled");
    EXPECT_EQ(error["message"], "request canceled");
    json got = json::parse(server_->Client()->Get(API("/document/cancel1"))->body);
    EXPECT_EQ(got["models"]["head"]["points"], "stale");
    EXPECT_EQ(json::parse(server_->Client()->Get(API("/progress/details/stopme"))->body)["State"], "cancelled");
    ExpectServing("after a cancelled document run");
}

// Refusals name what is wrong and carry the code "bad_input".
TEST_F(DocumentRoutes, RefusalsCarryTheirCode) {
    Put("refusals", {{"models", json::array()}});
    struct Case {
        std::string method, path, body, message;
    };
    for (const Case& c : {Case{"POST", "/document/refusals/run?model=x&step=repair", "", "no model \"x\""},
                          Case{"GET", "/document/refusals/print?ext=ctb", "", "has not been sliced"},
                          Case{"POST", "/document/refusals/slice", "", "no models to slice"},
                          Case{"PUT", "/document/refusals", "{", "no JSON"},
                          Case{"PUT", "/document/refusals", R"({"models": [{"key": "a"}]})", "needs an \"object\""},
                          Case{"PUT", "/document/refusals", R"({"models": [{"key": "a", "object": "gone"}]})",
                               "no object gone in the store"},
                          Case{"PUT", "/document/bad%20id", "{}", "is no document id"},
                          Case{"PUT", "/document/refusals", std::string(100, '[') + std::string(100, ']'),
                               "nested deeper than 64 levels"}}) {
        httplib::Result res = c.method == "GET"   ? server_->Client()->Get(API(c.path))
                              : c.method == "PUT" ? server_->Client()->Put(API(c.path), c.body, "application/json")
                                                  : PostEmpty(c.path);
        ASSERT_TRUE(res) << c.path;
        EXPECT_EQ(res->status, 500) << c.path;
        json error = json::parse(res->body);
        EXPECT_EQ(error["code"], "bad_input") << c.path << error;
        EXPECT_NE(error["message"].get<std::string>().find(c.message), std::string::npos) << error;
    }
    // A step that fails answers the operation's message, and reads failed for those inputs.
    const std::string object = Upload(geometry::testing::GridBox(2, {0, 0, 0}, {10, 10, 10}).AsBinary());
    Put("refusals",
        {{"models", {{{"key", "b"}, {"object", object}, {"hollow", {{"thickness_mm", 6}, {"precision", 2}}}}}}});
    auto res = PostEmpty("/document/refusals/run?model=b&step=hollow&id=fails");
    EXPECT_EQ(res->status, 500);
    EXPECT_EQ(json::parse(res->body)["code"], "bad_input");
    EXPECT_NE(res->body.find("leaves no cavity"), std::string::npos) << res->body;
    json details = json::parse(server_->Client()->Get(API("/progress/details/fails"))->body);
    EXPECT_EQ(details["State"], "failed");
    EXPECT_EQ(details["Error"], json::parse(res->body)["message"]);
    EXPECT_EQ(json::parse(server_->Client()->Get(API("/document/refusals"))->body)["models"]["b"]["hollow"], "failed");
}

// A document the server does not hold (it started again, or dropped the document unused)
// answers 404 on every route that names it, with the code "bad_input", so that the client can
// tell it from a refusal and send its document again; once sent, the same call works, and once
// dropped it is unknown again.
TEST_F(DocumentRoutes, AnUnknownDocumentAnswers404UntilItIsSent) {
    struct Case {
        std::string method, route;
    };
    const std::vector<Case> cases = {{"GET", ""},
                                     {"DELETE", ""},
                                     {"POST", "/run?model=a&step=repair&id=u1"},
                                     {"POST", "/orient?model=a&id=u2"},
                                     {"POST", "/arrange?id=u3"},
                                     {"GET", "/health?model=a"},
                                     {"POST", "/split?model=a&id=u4"},
                                     {"GET", "/mesh?model=a&step=original"},
                                     {"GET", "/supports?model=a"},
                                     {"POST", "/cups?model=a&id=u5"},
                                     {"POST", "/slice?id=u6"},
                                     {"GET", "/print?ext=ctb"}};
    auto send = [](const Case& c, const std::string& doc) {
        const std::string path = API("/document/" + doc + c.route);
        return c.method == "GET"      ? server_->Client()->Get(path)
               : c.method == "DELETE" ? server_->Client()->Delete(path)
                                      : server_->Client()->Post(path, "", "application/json");
    };
    for (const Case& c : cases) {
        auto res = send(c, "never-sent");
        ASSERT_TRUE(res) << c.route;
        EXPECT_EQ(res->status, 404) << c.route << res->body;
        json error = json::parse(res->body);
        EXPECT_EQ(error["code"], "bad_input") << c.route << error;
        EXPECT_EQ(error["message"], "no document never-sent") << c.route << error;
    }
    // A malformed id stays a refusal, and a known document's unknown model is no unknown document.
    EXPECT_EQ(server_->Client()->Get(API("/document/bad%20id"))->status, 500);
    const std::string object = Upload(geometry::testing::GridBox(2, {0, 0, 0}, {10, 10, 10}).AsBinary());
    Put("sent-late", {{"models", {{{"key", "a"}, {"object", object}}}}});
    EXPECT_EQ(server_->Client()->Get(API("/document/sent-late/mesh?model=b&step=original"))->status, 500);
    auto mesh = server_->Client()->Get(API("/document/sent-late/mesh?model=a&step=original"));
    EXPECT_EQ(MeshOf(mesh).Count(), geometry::testing::GridBox(2, {0, 0, 0}, {10, 10, 10}).Count());
    // Dropped, it is unknown again.
    EXPECT_EQ(server_->Client()->Delete(API("/document/sent-late"))->status, 200);
    EXPECT_EQ(server_->Client()->Get(API("/document/sent-late"))->status, 404);
}

// The check for cups and traps of a model as it stands on the plate (its mesh after its steps,
// placed by its matrix) answers what /cup answers for that placed mesh: a sealed cavity is a
// cup; drained through the floor, it holds no resin but sucks on the film, a trap.
TEST_F(DocumentRoutes, CupsOfTheModelAsItStandsAnswerAsTheUploadedCheck) {
    const std::string object = Upload(geometry::testing::GridBox(2, {0, 0, 0}, {10, 10, 10}).AsBinary());
    const geometry::Matrix place = geometry::Translate({-5, -5, 5});
    const json hole = {{"radius", 1.5}, {"start_x", 5}, {"start_y", 5}, {"start_z", -1},
                       {"end_x", 5},    {"end_y", 5},   {"end_z", 2.5}};
    Mesh stored = MeshOf(server_->Client()->Get(API("/mesh/get/mesh/" + object)));
    Mesh hollowed = MeshOf(Post("/hollowing?id=ch", {{"input", RawPacked(stored), "m.bin", "application/binary"},
                                                     {"thickness", "1.5", "", ""},
                                                     {"precision", "2", "", ""}}));
    Mesh drilled =
        MeshOf(Post("/hole?id=cd", {{"input", RawPacked(hollowed), "m.bin", "application/binary"},
                                    {"holes", json::array({hole}).dump(), "holes.json", "application/json"}}));
    struct Case {
        std::string key;
        json holes;
        Mesh mesh;
    };
    std::vector<Case> cases = {{"sealed", json::array(), hollowed}, {"drained", json::array({hole}), drilled}};
    json models = json::array();
    for (const auto& c : cases)
        models.push_back({{"key", c.key},
                          {"object", object},
                          {"matrix", Columns(place)},
                          {"hollow", {{"thickness_mm", 1.5}, {"precision", 2}}},
                          {"holes", c.holes}});
    Put("cups", {{"models", models}});
    for (auto& c : cases) {
        geometry::manipulate::Apply(c.mesh, place);
        auto today = Post("/cup?id=cup-today", {{"input", RawPacked(c.mesh), "m.bin", "application/binary"}});
        ASSERT_EQ(today->status, 200) << today->body;
        auto res = PostEmpty("/document/cups/cups?model=" + c.key + "&id=cups-" + c.key);
        ASSERT_EQ(res->status, 200) << res->body;
        const json answer = json::parse(res->body);
        ASSERT_TRUE(answer.is_array()) << c.key << res->body.substr(0, 200);
        EXPECT_EQ(answer[0]["type"], c.key == "sealed" ? "cup" : "trap") << c.key;
        EXPECT_EQ(answer, json::parse(today->body)) << c.key;
        EXPECT_EQ(std::stoi(server_->Client()->Get(API("/progress/cups-" + c.key))->body), 100);
    }
}

// The reads a client proposes edits from: the health of the mesh after repair, split pieces
// stored under new ids, an orientation that keeps the model where it stood, and an arrangement
// of copies that keeps each model's height; none of them changes the document.
TEST_F(DocumentRoutes, ReadsProposeWithoutChangingTheDocument) {
    Mesh two = geometry::testing::GridBox(2, {0, 0, 0}, {10, 10, 10});
    two.MergeWithBoundaries(geometry::testing::GridBox(2, {20, 0, 0}, {30, 10, 4}));
    const std::string object = Upload(two.AsBinary());
    const geometry::Matrix lift = geometry::Translate({0, 0, 3});
    json model = {{"key", "p"}, {"object", object}, {"matrix", Columns(lift)}, {"repair", {{"hole_edges", 0}}}};
    const json stored = {
        {"machine", Machine(1440, 2560, 50)}, {"profile", Profile(3, "Grey", 50)}, {"models", {model}}};
    Put("reads", stored);

    json health = json::parse(server_->Client()->Get(API("/document/reads/health?model=p"))->body);
    EXPECT_EQ(health["Parts"], 2) << health;
    EXPECT_EQ(health["OK"], true) << health;

    auto split = PostEmpty("/document/reads/split?model=p&id=split");
    ASSERT_EQ(split->status, 200) << split->body;
    json pieces = json::parse(split->body)["objects"];
    ASSERT_EQ(pieces.size(), 2u);
    std::size_t facets = 0;
    for (const auto& id : pieces)
        facets += MeshOf(server_->Client()->Get(API("/mesh/get/mesh/" + id.get<std::string>()))).Count();
    EXPECT_EQ(facets, two.Count());

    auto orient = PostEmpty("/document/reads/orient?model=p&id=orient");
    ASSERT_EQ(orient->status, 200) << orient->body;
    json proposal = json::parse(orient->body);
    EXPECT_EQ(proposal["fits"], true);
    ASSERT_EQ(proposal["matrix"].size(), 16u);
    // Applied, the proposal keeps the lowest point at the lift.
    geometry::Matrix m;
    float* cell[16] = {&m.X00, &m.X10, &m.X20, &m.X30, &m.X01, &m.X11, &m.X21, &m.X31,
                       &m.X02, &m.X12, &m.X22, &m.X32, &m.X03, &m.X13, &m.X23, &m.X33};
    for (int i = 0; i < 16; ++i) *cell[i] = proposal["matrix"][i].get<float>();
    Mesh turned = two;
    geometry::manipulate::Apply(turned, m);
    EXPECT_NEAR(turned.Bounds().ZMin, 3, 1e-3);

    auto arranged = server_->Client()->Post(API("/document/reads/arrange?id=arrange"), R"({"copies": {"p": 2}})",
                                            "application/json");
    ASSERT_EQ(arranged->status, 200) << arranged->body;
    json layout = json::parse(arranged->body);
    ASSERT_EQ(layout["matrices"]["p"].size(), 2u) << layout;
    EXPECT_EQ(layout["fit"], 2);
    EXPECT_NE(layout["matrices"]["p"][0], layout["matrices"]["p"][1]);
    for (const auto& copy : layout["matrices"]["p"]) EXPECT_NEAR(copy[14].get<float>(), 3, 1e-4) << copy;

    json after = json::parse(server_->Client()->Get(API("/document/reads"))->body);
    EXPECT_EQ(after["document"]["models"][0]["matrix"], model["matrix"]);
}

}  // namespace
}  // namespace stiltwork::testing
