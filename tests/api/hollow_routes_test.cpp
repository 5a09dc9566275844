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
        sum += (double(a.X) * (double(b.Y) * c.Z - double(b.Z) * c.Y) -
                double(a.Y) * (double(b.X) * c.Z - double(b.Z) * c.X) +
                double(a.Z) * (double(b.X) * c.Y - double(b.Y) * c.X)) /
               6;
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

// A closed surface of revolution about the Z axis through (cx, cy): the profile is a closed
// outline of (radius, z) points, 48 sectors round, wound outward.
Mesh Revolve(const std::vector<std::pair<float, float>>& profile, float cx = 30, float cy = 30) {
    const int sectors = 48;
    Mesh m = Mesh::New();
    auto at = [&](std::pair<float, float> p, int s) {
        double t = 2 * M_PI * (s % sectors) / sectors;
        return Vertex{cx + float(p.first * std::cos(t)), cy + float(p.first * std::sin(t)), p.second};
    };
    for (std::size_t i = 0; i < profile.size(); ++i) {
        auto p = profile[i], q = profile[(i + 1) % profile.size()];
        for (int s = 0; s < sectors; ++s) {
            if (q.first > 0) m.InsertTri(at(p, s), at(q, s), at(q, s + 1));
            if (p.first > 0) m.InsertTri(at(p, s), at(q, s + 1), at(p, s + 1));
        }
    }
    m.Finalized();
    if (SignedVolume(m) < 0) m.FlipNormals();
    m.SortVertexes();
    m.SortByZ();
    m.CalcBoundaries();
    return m;
}

Mesh Sphere(float r, float z0) {
    std::vector<std::pair<float, float>> profile;
    const int steps = 32;
    for (int i = 0; i <= steps; ++i) {
        double a = M_PI * i / steps;
        profile.push_back({i == 0 || i == steps ? 0.0f : float(r * std::sin(a)), float(z0 - r * std::cos(a))});
    }
    return Revolve(profile);
}

json HoleJSON(float r, Vertex a, Vertex b) {
    return {{"radius", r},  {"start_x", a.X}, {"start_y", a.Y}, {"start_z", a.Z},
            {"end_x", b.X}, {"end_y", b.Y},   {"end_z", b.Z}};
}

httplib::MultipartFormDataItems HoleForm(const Mesh& mesh, const json& holes) {
    auto form = Form(mesh);
    form.push_back({"holes", holes.dump(), "holes.json", "application/json"});
    return form;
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
    // The cavity faces inward on purpose: it is no inside-out part, and repair keeps it.
    EXPECT_EQ(health["InsideOutParts"], 0) << health;
    EXPECT_EQ(health["OK"], true) << health;
    // The solid's volume minus the cavity's (16³): the inner facets face the cavity.
    EXPECT_NEAR(SignedVolume(hollow), 8000 - 4096, 6 * 256 * cell / 2);
    auto repaired = Post("/repair", Form(hollow, {{"threshold", "0"}}));
    EXPECT_NEAR(SignedVolume(Answer(repaired)), SignedVolume(hollow), 1e-3);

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
        bool inside =
            v.X > 2 - cell && v.X < 18 + cell && v.Y > 2 - cell && v.Y < 18 + cell && v.Z > 2 - cell && v.Z < 18 + cell;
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
    for (const Case& c :
         {Case{{{"thickness", "2"}, {"precision", "0"}}, "precision must be a whole number from 1 to 5"},
          Case{{{"thickness", "2"}, {"precision", "6"}}, "precision must be a whole number from 1 to 5"},
          Case{{{"thickness", "2"}, {"precision", "abc"}}, "parsing uint32 failed"},
          Case{{{"thickness", "2"}}, "expected parameter is not set: precision"},
          Case{{{"thickness", "0"}, {"precision", "3"}}, "wall thickness must be a positive number"},
          Case{{{"thickness", "nan"}, {"precision", "3"}}, "wall thickness must be a positive number"},
          Case{{{"thickness", "10"}, {"precision", "3"}, {"infill", "true"}}, "leaves no cavity"},
          Case{{{"thickness", "9.9"}, {"precision", "5"}}, "million cells (at most 100)"}}) {
        auto res = Post("/hollowing", Form(cube, c.values));
        ASSERT_TRUE(res) << c.message;
        EXPECT_EQ(res->status, 500) << c.message;
        EXPECT_NE(Message(res).find(c.message), std::string::npos) << Message(res);
    }
    ASSERT_EQ(server_->Client()->Get(API("/cancel/stop"))->status, 200);
    auto res = Post("/hollowing?id=stop", Form(cube, {{"thickness", "2"}, {"precision", "3"}}));
    EXPECT_EQ(res->status, 500);
    EXPECT_EQ(Message(res), "request canceled");
}

// A 3 mm drain hole through the floor of a hollowed 20 mm cube: the model stays closed (the
// hole's wall meets the floor's cut edges exactly) and every floor layer shows the hole.
TEST_F(HollowRoutes, DrainHoleThroughAHollowedFloorKeepsTheModelClosed) {
    const Mesh hollow = Hollowed(GridBox(8, {0, 0, 0}, {20, 20, 20}), {{"thickness", "2"}, {"precision", "3"}});
    auto res = Post("/hole?id=drill", HoleForm(hollow, json::array({HoleJSON(1.5f, {10, 10, -1}, {10, 10, 3})})));
    Mesh drilled = Answer(res);
    EXPECT_EQ(std::stoi(server_->Client()->Get(API("/progress/drill"))->body), 100);
    json health = Health(drilled);
    EXPECT_EQ(health["OpenEdges"], 0) << health;
    EXPECT_EQ(health["NonManifoldEdges"], 0) << health;
    EXPECT_EQ(health["FlippedFacets"], 0) << health;
    EXPECT_EQ(health["Parts"], 1) << health;  // the cavity now opens to the outside
    // The drilled plug, π r² × 2 mm, is gone (a 32-sided hole).
    EXPECT_NEAR(SignedVolume(hollow) - SignedVolume(drilled), M_PI * 1.5 * 1.5 * 2, 0.2);

    for (float z : {0.05f, 0.5f, 1.0f, 1.5f, 1.95f}) {
        auto loops = Cut(drilled, z);
        ASSERT_EQ(loops.size(), 2u) << z;
        EXPECT_TRUE(loops[0].filled);
        EXPECT_NEAR(loops[0].area, 400, 1e-2);
        const Loop& hole = loops[1];
        EXPECT_FALSE(hole.filled) << z;
        EXPECT_NEAR(hole.xMax - hole.xMin, 3, 0.05) << z;
        EXPECT_NEAR((hole.xMax + hole.xMin) / 2, 10, 0.05) << z;
        EXPECT_NEAR(hole.area, M_PI * 1.5 * 1.5, 0.1) << z;
    }
    // Above the floor the cavity is as before.
    EXPECT_EQ(Cut(drilled, 10).size(), 2u);
}

// A failing hole fails the request and cuts nothing; bad records are refused.
TEST_F(HollowRoutes, HoleThatCannotBeCutLeavesTheModelAndAnswersWhy) {
    const Mesh box = GridBox(4, {0, 0, 0}, {20, 20, 20});
    struct Case {
        std::string holes;
        std::string message;
    };
    const json good = HoleJSON(1.5f, {10, 10, -1}, {10, 10, 3});
    for (const Case& c :
         {Case{json::array({good, HoleJSON(1, {60, 60, 60}, {60, 60, 70})}).dump(),
               "hole 2 of 2: hole is not intersecting the 3D model, hole is not valid"},
          Case{json::array({HoleJSON(0, {10, 10, -1}, {10, 10, 3})}).dump(), "hole 1 of 1: the radius must be"},
          Case{json::array({HoleJSON(1, {10, 10, 1}, {10, 10, 1})}).dump(), "start and end are the same point"},
          Case{R"([{"radius": 1}])", "unmarshal json file error"}, Case{"[1,", "json file error"}}) {
        auto form = Form(box);
        form.push_back({"holes", c.holes, "holes.json", "application/json"});
        auto res = Post("/hole", form);
        EXPECT_EQ(res->status, 500) << c.holes;
        EXPECT_NE(Message(res).find(c.message), std::string::npos) << Message(res);
    }
}

// Cups and traps: a sealed hollow sphere holds one cup; a tube standing on the plate with a
// closed top is one trap, and open at both ends nothing; the sphere drilled through its bottom
// holds no cup; a solid answers null.
TEST_F(HollowRoutes, CupCheckFindsSealedCavitiesAndTrapsUnderCovers) {
    const Mesh hollowSphere = Hollowed(Sphere(10, 10), {{"thickness", "2"}, {"precision", "3"}});
    auto drilledRes =
        Post("/hole", HoleForm(hollowSphere, json::array({HoleJSON(1.5f, {30, 30, -1.5f}, {30, 30, 4})})));
    const Mesh drilledSphere = Answer(drilledRes);
    const Mesh closedTube = Revolve({{6, 0}, {10, 0}, {10, 20}, {0, 20}, {0, 18}, {6, 18}});
    const Mesh openTube = Revolve({{6, 0}, {10, 0}, {10, 20}, {6, 20}});
    struct Case {
        const char* name;
        const Mesh& mesh;
        int cups, traps;
    };
    const Mesh solid = Sphere(10, 10);
    for (const Case& c : {Case{"sealed hollow sphere", hollowSphere, 1, 0}, Case{"closed-top tube", closedTube, 0, 1},
                          Case{"open tube", openTube, 0, 0}, Case{"drilled sphere", drilledSphere, 0, -1},
                          Case{"solid sphere", solid, 0, 0}}) {
        auto res = Post("/cup?id=cup", Form(c.mesh));
        ASSERT_EQ(res->status, 200) << c.name << res->body;
        json issues = json::parse(res->body);
        int cups = 0, traps = 0;
        if (c.cups == 0 && c.traps == 0) {
            EXPECT_TRUE(issues.is_null()) << c.name << issues.dump().substr(0, 300);
        }
        for (const auto& issue : issues) {
            (issue["type"] == "cup" ? cups : traps)++;
            EXPECT_GT(issue["volume"].get<double>(), 0);
            EXPECT_FALSE(issue["holes"].empty());
            EXPECT_EQ(issue["start"], issue["holes"].front()["center"]);
            EXPECT_EQ(issue["end"], issue["holes"].back()["center"]);
        }
        EXPECT_EQ(cups, c.cups) << c.name << " " << issues.dump().substr(0, 400);
        if (c.traps >= 0) {
            EXPECT_EQ(traps, c.traps) << c.name;
        }
        EXPECT_EQ(std::stoi(server_->Client()->Get(API("/progress/cup"))->body), 100);
    }
}

}  // namespace
}  // namespace stiltwork::testing
