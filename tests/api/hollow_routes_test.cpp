// Hollowing, drain holes and the cup check through the real process: the meshes they answer
// cut by the slicer, checked by the health check, and their refusals.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "api/slice_requests.hpp"
#include "geometry/packed_mesh.hpp"
#include "geometry/shapes.hpp"
#include "slicer/slice/slicer.hpp"
#include "support/server_process.hpp"

namespace stiltwork::testing {
namespace {

using geometry::Mesh;
using geometry::Vertex;
using geometry::testing::GridBox;
using nlohmann::json;

std::string API(const std::string& path) { return std::string("/api/editor/v1") + path; }

using Values = std::vector<std::pair<std::string, std::string>>;

httplib::MultipartFormDataItems Form(const Mesh& mesh, const Values& values = {}) {
    httplib::MultipartFormDataItems form{{"input", RawPacked(mesh), "input.bin", "application/binary"}};
    for (auto& [k, v] : values) form.push_back({k, v, "", ""});
    return form;
}

std::string Message(const httplib::Result& res) {
    auto doc = json::parse(res->body, nullptr, false);
    return doc.is_object() && doc.contains("message") ? doc["message"].get<std::string>() : "";
}

double SignedVolume(const Mesh& m) {
    double sum = 0;
    for (std::uint32_t i = 0; i < m.Count(); ++i) {
        auto [a, b, c] = m.Tri(i);
        sum += (double(a.X) * (double(b.Y) * c.Z - double(b.Z) * c.Y) - double(a.Y) * (double(b.X) * c.Z - double(b.Z) * c.X) +
                double(a.Z) * (double(b.X) * c.Y - double(b.Y) * c.X)) / 6;
    }
    return sum;
}

struct Loop {
    std::vector<Vertex> points;  // first ends, z = 0
    bool filled = false;
    double area = 0;  // absolute
    float xMin = 1e9, xMax = -1e9, yMin = 1e9, yMax = -1e9;
};

// The loops of the mesh cut at height z by the slicer.
std::vector<Loop> Cut(const Mesh& mesh, float z) {
    slicer::slice::Slicer s(mesh);
    std::vector<Loop> loops;
    s.CutLayer(
        [&](const slicer::slice::Points& p, bool filled, bool) {
            Loop l;
            l.filled = filled;
            double a = 0;
            for (std::size_t i = 0; i < p.size(); ++i) {
                const auto& q = p[i];
                const auto& r = p[(i + 1) % p.size()];
                a += double(q.X1) * r.Y1 - double(r.X1) * q.Y1;
                l.points.push_back({q.X1, q.Y1, 0});
                l.xMin = std::min(l.xMin, q.X1), l.xMax = std::max(l.xMax, q.X1);
                l.yMin = std::min(l.yMin, q.Y1), l.yMax = std::max(l.yMax, q.Y1);
            }
            l.area = std::fabs(a) / 2;
            loops.push_back(l);
        },
        1, 0, mesh.Count() - 1, z);
    std::sort(loops.begin(), loops.end(), [](const Loop& a, const Loop& b) { return a.area > b.area; });
    return loops;
}

class HollowRoutes : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server_ = new ServerProcess();
        server_->Start();
    }
    static void TearDownTestSuite() { delete server_; }
    static httplib::Result Post(const std::string& path, const httplib::MultipartFormDataItems& form) {
        return server_->Client()->Post(API(path), form);
    }
    static Mesh Answer(const httplib::Result& res) {
        EXPECT_EQ(res->status, 200) << res->body;
        EXPECT_EQ(res->get_header_value("Content-Type"), "application/binary");
        return geometry::TriToMesh(geometry::BufferParse(res->body));
    }
    static json Health(const Mesh& m) {
        auto res = Post("/health", Form(m));
        EXPECT_EQ(res->status, 200) << res->body;
        return json::parse(res->body);
    }
    static Mesh Hollowed(const Mesh& m, const Values& values) {
        return Answer(Post("/hollowing?id=hollow", Form(m, values)));
    }
    static inline ServerProcess* server_ = nullptr;
};

// A 20 mm cube with a 2 mm wall at precision 4 (cells of 16 / 100 mm): a closed shell whose
// cavity faces inward, and a mid-height layer with the inner outline 2 mm inside the outer.
TEST_F(HollowRoutes, HollowedCubeHasItsWallAllRoundAndTheCavityFacingInward) {
    const Mesh cube = GridBox(8, {0, 0, 0}, {20, 20, 20});
    Mesh hollow = Hollowed(cube, {{"thickness", "2"}, {"precision", "4"}});
    EXPECT_EQ(std::stoi(server_->Client()->Get(API("/progress/hollow"))->body), 100);
    const double cell = 16.0 / 100;
    json health = Health(hollow);
    EXPECT_EQ(health["OpenEdges"], 0) << health;
    EXPECT_EQ(health["FlippedFacets"], 0) << health;
    EXPECT_EQ(health["Parts"], 2) << health;
    // The solid's volume minus the cavity's (16³): the inner facets face the cavity.
    EXPECT_NEAR(SignedVolume(hollow), 8000 - 4096, 6 * 256 * cell / 2);

    auto loops = Cut(hollow, 10.025f);
    ASSERT_EQ(loops.size(), 2u);
    EXPECT_TRUE(loops[0].filled);
    EXPECT_FALSE(loops[1].filled);
    EXPECT_NEAR(loops[0].area, 400, 1e-3);
    for (float v : {loops[1].xMin, loops[1].yMin}) EXPECT_NEAR(v, 2, cell);
    for (float v : {loops[1].xMax, loops[1].yMax}) EXPECT_NEAR(v, 18, cell);
    // Lit area: outer minus inner, the inner outline within a cell of the 16 mm square.
    EXPECT_NEAR(loops[0].area - loops[1].area, 400 - 256, 4 * 16 * cell);
}

// With infill at precision 3 (cells of 0.32 mm) the lattice is cured with the wall: the cavity
// is one half of a gyroid within the offset surface, so a layer at mid-height shows the cavity
// broken up by lit lattice between the wall's holes.
TEST_F(HollowRoutes, InfillLatticeFillsTheCavityInOnePieceWithTheWall) {
    const Mesh cube = GridBox(8, {0, 0, 0}, {20, 20, 20});
    Mesh plain = Hollowed(cube, {{"thickness", "2"}, {"precision", "3"}});
    Mesh filled = Hollowed(cube, {{"thickness", "2"}, {"precision", "3"}, {"infill", "true"}});
    EXPECT_GT(filled.Count(), plain.Count() * 3 / 2);
    const float cell = 16.0f / 50;
    int outside = 0;
    for (const Vertex& v : filled.V) {
        bool outer = v.X == 0 || v.X == 20 || v.Y == 0 || v.Y == 20 || v.Z == 0 || v.Z == 20;
        bool inside = v.X > 2 - cell && v.X < 18 + cell && v.Y > 2 - cell && v.Y < 18 + cell && v.Z > 2 - cell &&
                      v.Z < 18 + cell;
        if (!outer && !inside) ++outside;
    }
    EXPECT_EQ(outside, 0);
    json health = Health(filled);
    EXPECT_EQ(health["OpenEdges"], 0) << health;
    EXPECT_EQ(health["NonManifoldEdges"], 0) << health;
    // About half the cavity is lattice: the solid keeps the wall and half of the 16 mm cube.
    const double volume = SignedVolume(filled);
    EXPECT_GT(volume, (8000 - 4096) + 0.35 * 4096);
    EXPECT_LT(volume, (8000 - 4096) + 0.65 * 4096);

    auto loops = Cut(filled, 10.025f);
    ASSERT_GE(loops.size(), 3u);
    EXPECT_TRUE(loops[0].filled);
    double holes = 0;
    int holeCount = 0;
    for (std::size_t i = 1; i < loops.size(); ++i) {
        EXPECT_FALSE(loops[i].filled) << i;  // the lattice is no island of its own
        holes += loops[i].area, ++holeCount;
        EXPECT_GT(loops[i].xMin, 2 - cell);
        EXPECT_LT(loops[i].xMax, 18 + cell);
    }
    EXPECT_GE(holeCount, 4);
    // Lit: the wall (144 mm²) and a good part of the cavity's 256 mm².
    EXPECT_GT(400 - holes, 144 + 0.25 * 256);
    EXPECT_LT(400 - holes, 144 + 0.75 * 256);
}

TEST_F(HollowRoutes, HollowingRefusesBadSettingsBeforeAnyWorkAndStopsWhenCancelled) {
    struct Case {
        Values values;
        std::string message;
    };
    const Mesh cube = GridBox(2, {0, 0, 0}, {20, 20, 20});
    for (const Case& c : {Case{{{"thickness", "2"}, {"precision", "0"}}, "precision must be a whole number from 1 to 5"},
                          Case{{{"thickness", "2"}, {"precision", "6"}}, "precision must be a whole number from 1 to 5"},
                          Case{{{"thickness", "2"}, {"precision", "abc"}}, "parsing uint32 failed"},
                          Case{{{"thickness", "2"}}, "expected parameter is not set: precision"},
                          Case{{{"thickness", "0"}, {"precision", "3"}}, "wall thickness must be a positive number"},
                          Case{{{"thickness", "nan"}, {"precision", "3"}}, "wall thickness must be a positive number"},
                          Case{{{"thickness", "10"}, {"precision", "3"}, {"infill", "true"}}, "leaves no cavity"}}) {
        auto res = Post("/hollowing", Form(cube, c.values));
        EXPECT_EQ(res->status, 500) << c.message;
        EXPECT_NE(Message(res).find(c.message), std::string::npos) << Message(res);
    }
    ASSERT_EQ(server_->Client()->Get(API("/cancel/stop"))->status, 200);
    auto res = Post("/hollowing?id=stop", Form(cube, {{"thickness", "2"}, {"precision", "3"}}));
    EXPECT_EQ(res->status, 500);
    EXPECT_EQ(Message(res), "request canceled");
}

}  // namespace
}  // namespace stiltwork::testing
