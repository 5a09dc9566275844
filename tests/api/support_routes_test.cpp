// Support structures through the real process: /support/tree plans supports for a model,
// /support/mesh meshes the answer, /baseplate builds plates; refusals and cancellation.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <functional>
#include <future>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include "api/slice_requests.hpp"
#include "geometry/mesh.hpp"
#include "io/load_type.hpp"
#include "support/paths.hpp"
#include "support/server_process.hpp"
#include "supports/shapes.hpp"

namespace stiltwork::testing {
namespace {

using nlohmann::json;

class SupportRoutes : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        server_ = new ServerProcess();
        server_->Start();
    }
    static void TearDownTestSuite() { delete server_; }

    static httplib::Result Tree(const std::string& id, const std::string& config, const std::string& points = "[]",
                                bool baseplate = false,
                                const geometry::Mesh& model = supports::testing::Mushroom(5, 48),
                                httplib::MultipartFormDataItems extra = {}) {
        httplib::MultipartFormDataItems form{
            {"input", RawPacked(model), "mesh.bin", "application/binary"},
            {"config", config, "config.json", "application/json"},
            {"points", points, "points.json", "application/json"},
            {"baseplate", baseplate ? "true" : "false", "", ""},
        };
        form.insert(form.end(), extra.begin(), extra.end());
        return server_->Client()->Post("/api/editor/v1/support/tree?id=" + id, form);
    }

    static ServerProcess* server_;
};

ServerProcess* SupportRoutes::server_ = nullptr;

// A real model scaled, optionally stood on its side (turned a quarter about X), with its lowest
// point lifted to z as the editor places it before asking for supports.
geometry::Mesh RealModel(const std::string& name, float scale, bool onSide, float z) {
    geometry::Mesh m = io::LoadType(OcctModel(name).string(), "stl");
    for (auto& v : m.V) {
        v = v.MulScalar(scale);
        if (onSide) v = {v.X, -v.Z, v.Y};
    }
    m.CalcBoundaries();
    m.ApplyMinZ(z);
    m.CalcBoundaries();
    return m;
}

// The same triangles with every corner its own vertex, as a client that does not weld sends them.
geometry::Tris Unwelded(const geometry::Mesh& m) {
    geometry::Tris t;
    for (std::uint32_t i = 0; i < m.Count(); i++) {
        auto [a, b, c] = m.Tri(i);
        for (auto v : {a, b, c}) {
            t.T.push_back(std::uint32_t(t.V.size()));
            t.V.push_back(v);
        }
    }
    return t;
}

// Splits a mesh into its pieces (triangles joined through shared vertex ids) and tells whether
// every piece is closed and consistently wound: each directed edge once, and its reverse once.
bool EveryPieceClosed(const geometry::Mesh& m, std::size_t* pieces) {
    std::vector<std::uint32_t> parent(m.VertexCount());
    for (std::uint32_t i = 0; i < parent.size(); i++) parent[i] = i;
    std::function<std::uint32_t(std::uint32_t)> root = [&](std::uint32_t v) {
        while (parent[v] != v) v = parent[v] = parent[parent[v]];
        return v;
    };
    std::map<std::pair<std::uint32_t, std::uint32_t>, int> edges;
    for (std::uint32_t i = 0; i < m.Count(); i++)
        for (int k = 0; k < 3; k++) {
            std::uint32_t a = m.VertexID(i, k), b = m.VertexID(i, (k + 1) % 3);
            edges[{a, b}]++;
            parent[root(a)] = root(b);
        }
    for (auto& [e, n] : edges)
        if (n != 1 || edges.count({e.second, e.first}) == 0) return false;
    std::set<std::uint32_t> roots;
    for (std::uint32_t i = 0; i < m.Count(); i++) roots.insert(root(m.VertexID(i, 0)));
    *pieces = roots.size();
    return true;
}

TEST_F(SupportRoutes, TreeAnswersTheStructureAndItsMeshIsClosed) {
    auto res = Tree("sup1", R"({"Min_dist": 1.5})", R"([{"X": 0, "Y": 0, "Z": 14, "Nz": -1}])", true);
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    json j = json::parse(res->body);
    ASSERT_TRUE(j["tree"]["heads"].is_array());
    EXPECT_GT(j["tree"]["heads"].size(), 10u);
    EXPECT_GT(j["tree"]["pillars"].size(), 0u);
    EXPECT_EQ(j["orient"].size(), 16u);
    EXPECT_GT(j["baseV"].size(), 0u);
    EXPECT_EQ(j["baseT"].size() % 3, 0u);
    auto progress = json::parse(server_->Client()->Get("/api/editor/v1/progress/sup1")->body);
    EXPECT_EQ(progress, 100);

    httplib::MultipartFormDataItems form{
        {"tree", res->body, "tree.json", "application/json"},
        {"config", R"({"Min_dist": 1.5})", "config.json", "application/json"},
    };
    auto mesh = server_->Client()->Post("/api/editor/v1/support/mesh?id=sup2", form);
    ASSERT_TRUE(mesh);
    ASSERT_EQ(mesh->status, 200) << mesh->body;
    geometry::Mesh m = geometry::ParseMesh(mesh->body);
    EXPECT_GT(m.Count(), 1000u);
    EXPECT_NEAR(m.ZMin, 0, 1e-3);  // the baseplate and pedestals stand on the plate

    // A lighter mesh to draw: fewer segments, the same structure and extent; out of range refused.
    struct Steps {
        const char* steps;
        int status;
    };
    for (const Steps& st : {Steps{"6", 200}, Steps{"2", 500}, Steps{"65", 500}, Steps{"many", 500}}) {
        httplib::MultipartFormDataItems light = form;
        light.push_back({"steps", st.steps, "", ""});
        auto res6 = server_->Client()->Post("/api/editor/v1/support/mesh?id=sup3", light);
        ASSERT_TRUE(res6);
        ASSERT_EQ(res6->status, st.status) << st.steps << " " << res6->body;
        if (st.status != 200) continue;
        geometry::Mesh m6 = geometry::ParseMesh(res6->body);
        EXPECT_LT(m6.Count(), m.Count() / 2);
        EXPECT_NEAR(m6.ZMin, m.ZMin, 1e-3);
        EXPECT_NEAR(m6.ZMax, m.ZMax, 0.1);
    }
}

// The answer says what the planner's own check still finds (nothing for the mushroom), at the
// pixels and layers the client names; a size outside 0.01 to 1 mm is refused.
TEST_F(SupportRoutes, TreeAnswersWhatItsCheckFinds) {
    struct Case {
        const char* pixel;
        int status;
    };
    for (const Case& c : {Case{"0.04725", 200}, Case{"0", 500}, Case{"abc", 500}, Case{"2", 500}}) {
        auto res = Tree("chk", "{}", "[]", false, supports::testing::Mushroom(5, 48),
                        {{"check_pixel_mm", c.pixel, "", ""}, {"check_layer_mm", "0.05", "", ""}});
        ASSERT_TRUE(res);
        ASSERT_EQ(res->status, c.status) << c.pixel << " " << res->body;
        if (c.status != 200) {
            EXPECT_NE(res->body.find("check_pixel_mm"), std::string::npos) << res->body;
            continue;
        }
        json j = json::parse(res->body);
        ASSERT_TRUE(j["midair"].is_array());
        EXPECT_TRUE(j["midair"].empty()) << j["midair"].dump();
        EXPECT_GT(j["contact_area"].get<float>(), 0);
        EXPECT_LE(j["contact_area"].get<float>(), 4);
        EXPECT_EQ(j["inside_mm3"].get<double>(), 0);
    }
}

// The answer lists the points it planned from, automatic ones first and the user's after, in
// the ids of head_indices; with "auto" false only the user's points are planned from, so a
// head the user removed from that list does not come back.
TEST_F(SupportRoutes, AnswersItsPointsAndPlansFromTheUsersAloneWhenAsked) {
    const std::string user = R"([{"X": 4, "Y": 0, "Z": 11, "Nz": -1}])";
    auto all = Tree("pts1", R"({"Min_dist": 1.5})", user);
    ASSERT_TRUE(all);
    ASSERT_EQ(all->status, 200) << all->body;
    json a = json::parse(all->body);
    ASSERT_TRUE(a["points"].is_array());
    ASSERT_GT(a["points"].size(), 10u);
    EXPECT_EQ(a["points"].size(), a["tree"]["head_indices"].size());
    const json& last = a["points"].back();
    EXPECT_EQ(last["ID"], int(a["points"].size()) - 1);
    EXPECT_FLOAT_EQ(last["Z"].get<float>(), 11);
    EXPECT_FLOAT_EQ(last["Nz"].get<float>(), -1);

    auto only = Tree("pts2", R"({"Min_dist": 1.5})", user, false, supports::testing::Mushroom(5, 48),
                     {{"auto", "false", "", ""}});
    ASSERT_TRUE(only);
    ASSERT_EQ(only->status, 200) << only->body;
    json o = json::parse(only->body);
    ASSERT_EQ(o["points"].size(), 1u);
    ASSERT_EQ(o["tree"]["heads"].size(), 1u);
    EXPECT_EQ(o["tree"]["heads"][0]["id"], 0);
    EXPECT_NEAR(o["tree"]["heads"][0]["pos"]["Z"].get<float>(), 11, 1e-4);
}

// A box stood on its end lies down when the request orients: the answer carries the rotation
// and the heads sit under the turned, lifted model.
TEST_F(SupportRoutes, OrientingRequestTurnsTheModelFirst) {
    const geometry::Mesh standing = geometry::testing::Cube({0, 0, 0}, {10, 20, 40});
    struct Case {
        const char* config;
        const char* suppdiam;
        bool turned;
    };
    const Case cases[] = {
        {R"({"isOrient": false})", "1", false},
        {R"({"isOrient": true})", "1", true},
        {R"({"isOrient": true})", "not a number", true},
    };
    for (const Case& c : cases) {
        auto res = Tree("orient", c.config, "[]", false, standing, {{"suppdiam", c.suppdiam, "", ""}});
        ASSERT_TRUE(res);
        ASSERT_EQ(res->status, 200) << c.config << " " << res->body;
        json j = json::parse(res->body);
        auto m = j["orient"].get<std::vector<float>>();
        ASSERT_EQ(m.size(), 16u);
        if (!c.turned) {
            EXPECT_EQ(m, std::vector<float>(16, 0.0f));
            continue;
        }
        // A rotation: the turned box is at most 20 mm tall, its columns are unit vectors.
        EXPECT_EQ(m[15], 1);
        for (int col = 0; col < 3; col++)
            EXPECT_NEAR(m[col * 4] * m[col * 4] + m[col * 4 + 1] * m[col * 4 + 1] + m[col * 4 + 2] * m[col * 4 + 2], 1,
                        1e-5);
        const float height = 10 * std::abs(m[2]) + 20 * std::abs(m[6]) + 40 * std::abs(m[10]);
        EXPECT_LE(height, 20.01f) << c.suppdiam;
        ASSERT_GT(j["tree"]["heads"].size(), 0u);
        for (const auto& h : j["tree"]["heads"]) EXPECT_NEAR(h["pos"]["Z"].get<float>(), 5, 0.5) << h.dump();
    }
}

TEST_F(SupportRoutes, RefusalsComeBeforeAnyWork) {
    struct Case {
        const char* config;
        const char* points;
        const char* message;
    };
    const Case cases[] = {
        {R"({"Min_dist": 0})", "[]", "Min_dist"},
        {R"({"Min_dist": -1})", "[]", "Min_dist"},
        {R"({"head_back_radius_mm": 0})", "[]", "head_back_radius_mm"},
        {R"({"Min_dist": 1e999})", "[]", "json file error"},
        {R"({"Min_dist": 2})", R"([{"X": "a"}])", "unmarshal json file error"},
        {"not json", "[]", "json file error"},
    };
    for (const Case& c : cases) {
        auto res = Tree("bad", c.config, c.points);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 500) << c.config;
        EXPECT_NE(res->body.find(c.message), std::string::npos) << c.config << " " << res->body;
    }
}

TEST_F(SupportRoutes, CancelledTaskAnswersTheCancellation) {
    ASSERT_EQ(server_->Client()->Get("/api/editor/v1/cancel/sup3")->status, 200);
    auto res = Tree("sup3", R"({"Min_dist": 1.5})");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 500);
    EXPECT_NE(res->body.find("request canceled"), std::string::npos) << res->body;
}

// The bearing stood on its side, sent unwelded: the answer parses, every head points into the
// model's reach, the pillars and bridges name elements that exist, and the mesh of the structure
// is made of closed solids standing on the plate.
TEST_F(SupportRoutes, BearingStructureParsesAndEverySolidIsClosed) {
    const geometry::Mesh bearing = RealModel("bearing.stl", 0.5f, true, 5);
    const std::string config = R"({"Min_dist": 2})";
    httplib::MultipartFormDataItems form{
        {"input", RawPacked(Unwelded(bearing)), "mesh.bin", "application/binary"},
        {"config", config, "config.json", "application/json"},
        {"points", "[]", "points.json", "application/json"},
        {"baseplate", "true", "", ""},
    };
    auto res = server_->Client()->Post("/api/editor/v1/support/tree?id=bearing", form);
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    json j = json::parse(res->body);  // strict: a NaN or an infinity would not parse
    const json& tree = j["tree"];
    ASSERT_GT(tree["heads"].size(), 20u);
    const auto pillars = tree["pillars"].size();
    ASSERT_GT(pillars, 10u);
    const auto b = bearing.Bounds();
    std::size_t valid = 0;
    for (const json& h : tree["heads"]) {
        if (h["id"].get<int>() < 0) continue;
        valid++;
        const float x = h["pos"]["X"], y = h["pos"]["Y"], z = h["pos"]["Z"];
        EXPECT_TRUE(x >= b.XMin - 0.01f && x <= b.XMax + 0.01f && y >= b.YMin - 0.01f && y <= b.YMax + 0.01f &&
                    z >= b.ZMin - 0.01f && z <= b.ZMax + 0.01f)
            << h.dump();
        const int pillar = h["pillar_id"], bridge = h["bridge_id"];
        EXPECT_TRUE(pillar >= 0 || bridge >= 0) << "a head that leads nowhere: " << h.dump();
        EXPECT_LT(pillar, int(pillars));
        if (bridge >= 0) {
            EXPECT_LT(bridge, int(tree["bridges"].size()));
        }
    }
    EXPECT_GT(valid, 20u);
    for (const json& p : tree["pillars"]) EXPECT_GE(p["ep"]["Z"].get<float>(), -1e-4f) << p.dump();
    ASSERT_GT(j["baseT"].size(), 0u);
    for (const json& t : j["baseT"]) EXPECT_LT(t.get<std::size_t>(), j["baseV"].size());

    httplib::MultipartFormDataItems meshForm{
        {"tree", res->body, "tree.json", "application/json"},
        {"config", config, "config.json", "application/json"},
    };
    auto mesh = server_->Client()->Post("/api/editor/v1/support/mesh?id=bearing-mesh", meshForm);
    ASSERT_TRUE(mesh);
    ASSERT_EQ(mesh->status, 200) << mesh->body;
    const geometry::Mesh solids = geometry::ParseMesh(mesh->body);
    std::size_t pieces = 0;
    EXPECT_TRUE(EveryPieceClosed(solids, &pieces));
    EXPECT_GE(pieces, valid + pillars);  // a head, a pillar, ... each a solid of its own
    EXPECT_NEAR(solids.ZMin, 0, 1e-3);
    EXPECT_LT(solids.ZMax, b.ZMax);
}

// A request cancelled while it places points or plans (the head model takes seconds) ends with
// the cancellation instead of an answer.
TEST_F(SupportRoutes, CancelWhileRunningStopsTheRequest) {
    const geometry::Mesh head = RealModel("head.stl", 0.18f, false, 5);
    auto running = std::async(std::launch::async, [&] {
        httplib::MultipartFormDataItems form{
            {"input", RawPacked(head), "mesh.bin", "application/binary"},
            {"config", R"({"Min_dist": 1})", "config.json", "application/json"},
            {"points", "[]", "points.json", "application/json"},
        };
        return server_->Client()->Post("/api/editor/v1/support/tree?id=busy", form);
    });
    auto client = server_->Client();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool cancelled = false;
    while (!cancelled && std::chrono::steady_clock::now() < end &&
           running.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
        auto p = client->Get("/api/editor/v1/progress/busy");
        if (p && p->status == 200 && json::parse(p->body).get<int>() >= 20) {
            cancelled = client->Get("/api/editor/v1/cancel/busy")->status == 200;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(cancelled) << "the request ended before it could be cancelled";
    auto res = running.get();
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 500);
    EXPECT_NE(res->body.find("request canceled"), std::string::npos) << res->body.substr(0, 200);
}

// A structure of n heads on a pillar each, in the JSON /support/tree answers.
std::string ManyPillarsTree(int n) {
    json heads = json::array(), pillars = json::array(), indices = json::array();
    for (int i = 0; i < n; i++) {
        const float x = float(i % 200) * 3, y = float(i / 200) * 3;
        heads.push_back({{"id", i},
                         {"dir", {{"X", 0}, {"Y", 0}, {"Z", -1}}},
                         {"pos", {{"X", x}, {"Y", y}, {"Z", 20}}},
                         {"pillar_id", i},
                         {"bridge_id", -1},
                         {"start", 0}});
        pillars.push_back(
            {{"id", i}, {"h", 18}, {"ep", {{"X", x}, {"Y", y}, {"Z", 0}}}, {"is_head", true}, {"head_id", i}});
        indices.push_back(i);
    }
    return json{{"tree", {{"heads", heads}, {"head_indices", indices}, {"pillars", pillars}}}}.dump();
}

// Cancel while the solids of a big structure are being made (a pillar each, as Heavy supports
// on a big model give) stops the request there: it answers the cancellation, not the mesh.
TEST_F(SupportRoutes, CancelDuringTheSolidsStopsThem) {
    const std::string tree = ManyPillarsTree(40000);
    auto running = std::async(std::launch::async, [&] {
        httplib::MultipartFormDataItems form{
            {"tree", tree, "tree.json", "application/json"},
            {"config", R"({"head_back_radius_mm": 0.7})", "config.json", "application/json"},
        };
        return server_->Client()->Post("/api/editor/v1/support/mesh?id=solids-busy", form);
    });
    auto client = server_->Client();
    // Past the reading (15 of 100) the solids are being made, 80 of the 100: the bar moves while
    // they are, and Cancel comes once it has moved.
    bool cancelled = false;
    std::set<int> during;
    while (running.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
        auto p = client->Get("/api/editor/v1/progress/solids-busy");
        int seen = p && p->status == 200 ? json::parse(p->body).get<int>() : 0;
        if (seen > 15 && seen < 95) during.insert(seen);
        if (during.size() >= 2) {
            cancelled = client->Get("/api/editor/v1/cancel/solids-busy")->status == 200;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(cancelled) << "the solids were made before they could be cancelled (" << during.size()
                           << " progress values seen while they were made)";
    auto res = running.get();
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 500);
    EXPECT_NE(res->body.find("request canceled"), std::string::npos) << res->body.substr(0, 200);
}

TEST_F(SupportRoutes, BaseplateUnderTwoModels) {
    geometry::Mesh a = geometry::testing::Cube({0, 0, 0}, {10, 10, 5});
    geometry::Mesh b = geometry::testing::Cube({30, 0, 0}, {40, 10, 5});
    httplib::MultipartFormDataItems form{
        {"number", "2", "", ""},      {"input_1", RawPacked(a), "a.bin", "application/binary"},
        {"type_1", "object", "", ""}, {"input_2", RawPacked(b), "b.bin", "application/binary"},
        {"type_2", "object", "", ""},
    };
    auto res = server_->Client()->Post("/api/editor/v1/baseplate?id=bp1&height=1.5", form);
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    geometry::Mesh plate = geometry::ParseMesh(res->body);
    EXPECT_EQ(plate.Count(), 24u);
    EXPECT_NEAR(plate.ZMax, 1.5f, 1e-5);
    auto bad = server_->Client()->Post("/api/editor/v1/baseplate?id=bp2&height=abc", form);
    EXPECT_EQ(bad->status, 500);
    ASSERT_EQ(server_->Client()->Get("/api/editor/v1/cancel/bp3")->status, 200);
    auto cancelled = server_->Client()->Post("/api/editor/v1/baseplate?id=bp3&height=1.5", form);
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(cancelled->status, 500);
    EXPECT_NE(cancelled->body.find("request canceled"), std::string::npos) << cancelled->body;
}

}  // namespace
}  // namespace stiltwork::testing
