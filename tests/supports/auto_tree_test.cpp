#include "supports/auto_tree.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "supports/point_generator.hpp"
#include "supports/point_ring.hpp"
#include "supports/shapes.hpp"
#include "supports/tree_sizing.hpp"

namespace stiltwork::supports {
namespace {

using geometry::Mesh;
using geometry::Vertex;
using geometry::testing::Cube;
using testing::Mushroom;

// Scales the normal to unit length before storing it, so callers may pass rough directions such as
// {0, 0.2, 1}. Fields not set here keep their defaults.
SupportPoint Point(int id, Vertex p, Vertex n) {
    SupportPoint s;
    s.ID = id;
    s.HeadFrontRadius = 0.2f;
    s.IsNewIsland = true;
    s.X = p.X, s.Y = p.Y, s.Z = p.Z;
    n = n.Normalize();
    s.Nx = n.X, s.Ny = n.Y, s.Nz = n.Z;
    return s;
}

// Gives the trees in these tests one set of dimensions, so the distances and counts expected below
// hold for these numbers and may shift when one of them is changed.
AutoTree Tree(Mesh& m, std::vector<SupportPoint> pts) {
    return AutoTree(m, std::move(pts), 5, 0.2f, 0.2f, 0.5f, 0.2f, 1.0f, 1.5f, 0.5f);
}

// The axis-aligned directions matter here: a basis built by dividing by one component, or by
// crossing with a fixed axis, breaks down when that component is zero or that axis is parallel.
TEST(PointRing, BasisIsPerpendicularForEveryDirection) {
    const Vertex dirs[] = {{0, 0, -1}, {1, 0, 0}, {0.6f, 0.8f, 0}, {0.3f, -0.4f, 0.866f}, {0, 1, 0}};
    for (Vertex d : dirs) {
        PointRing r(8, d.Normalize());
        EXPECT_NEAR(r.A.Length(), 1, 1e-5) << d.X << " " << d.Y;
        EXPECT_NEAR(r.B.Length(), 1, 1e-5);
        EXPECT_NEAR(r.A.Dot(d), 0, 1e-5);
        EXPECT_NEAR(r.B.Dot(d), 0, 1e-5);
        EXPECT_NEAR(r.A.Dot(r.B), 0, 1e-5);
        EXPECT_EQ(r.Phis.size(), 8u);
    }
}

TEST(AutoTree, HeadDirectionFollowsTheNormalWithA45DegreeClamp) {
    // A slab high above the plate: its underside is free all the way down.
    Mesh m = Cube({-20, -20, 20}, {20, 20, 22});
    float s60 = std::sin(60 * 3.1415927f / 180), c60 = std::cos(60 * 3.1415927f / 180);
    AutoTree t = Tree(
        m, {Point(0, {0, 0, 20}, {0, 0, -1}), Point(1, {10, 0, 20}, {0, s60, -c60}),     // 60 degrees off straight down
            Point(2, {-10, 0, 20}, {0, 0.2f, 1}),                                        // faces up: no head
            Point(3, {0, 10, 20}, {0, 0, -1}), Point(4, {0.05f, 10, 20}, {0, 0, -1})});  // 0.05 mm away: same head
    t.FilterAddHeads();
    ASSERT_EQ(t.IHeads, (std::vector<std::uint32_t>{0, 1, 3}));
    const Head& h0 = t.Build.HeadOf(0);
    EXPECT_NEAR(h0.Dir.Z, -1, 1e-6);
    const Head& h1 = t.Build.HeadOf(1);
    EXPECT_NEAR(std::acos(-h1.Dir.Z) * 180 / 3.1415927f, 45, 0.01);
    EXPECT_NEAR(h1.Dir.X, 0, 1e-5);
    EXPECT_GT(h1.Dir.Y, 0);
}

TEST(AutoTree, MushroomHeadsAllReachThePlate) {
    Mesh m = Mushroom(5, 48);
    auto auto_ = PointGenerator(m, 1.5f, 45, 0.5f, 0.2f).Execute();
    std::vector<SupportPoint> pts;
    for (std::size_t i = 0; i < auto_.Points.size(); i++)
        pts.push_back(Point(int(i), auto_.Points[i].Position, auto_.Points[i].Normal));
    for (bool tree : {false, true}) {
        AutoTree t = Tree(m, pts);
        t.RunSimpleSupport(true, true, tree);
        int valid = 0;
        for (const Head& h : t.Build.Heads) valid += h.IsValid();
        EXPECT_GE(valid, int(pts.size()) * 9 / 10) << "tree " << tree;
        EXPECT_FALSE(t.Build.Pillars.empty());
        for (const Pillar& p : t.Build.Pillars) {
            EXPECT_GE(p.Endpt.Z, -1e-4f);
            EXPECT_GT(p.Height, 0);
        }
        if (tree) {
            EXPECT_LT(t.Build.Pillars.size(), std::size_t(valid));  // heads share pillars
        }
        nlohmann::json j = t;
        EXPECT_TRUE(j["tree"]["heads"].is_array());
        EXPECT_EQ(j["orient"].size(), 16u);
        // Round trip keeps the structure.
        TreeBuild back = j["tree"].get<TreeBuild>();
        EXPECT_EQ(back.Pillars.size(), t.Build.Pillars.size());
        EXPECT_EQ(back.Bridges.size(), t.Build.Bridges.size());
    }
}

// The two slabs leave a gap from Z = 4 to Z = 12. The head hangs from the upper one at 12, and the
// way down ends on the lower one's top, which is why the anchor is expected at 4 and not at the
// plate.
TEST(AutoTree, HeadOverTheModelStandsOnItWithAnAnchor) {
    // A point under a ledge that hangs over a lower block: straight down meets the block.
    Mesh m = Cube({0, 0, 0}, {30, 30, 4});
    m.Merge(Cube({0, 0, 12}, {30, 30, 14}));
    // The bounds are taken again after the merge so that they take in the ledge.
    m.CalcBoundaries();
    AutoTree t = Tree(m, {Point(0, {15, 15, 12}, {0, 0, -1})});
    t.RunSimpleSupport(false, true, true);
    ASSERT_EQ(t.Build.Heads.size(), 1u);
    EXPECT_TRUE(t.Build.Heads[0].IsValid());
    ASSERT_EQ(t.Build.Anchors.size(), 1u);
    EXPECT_NEAR(t.Build.Anchors[0].Pos.Z, 4, 1e-3);
    // Without b2b it is dropped.
    AutoTree u = Tree(m, {Point(0, {15, 15, 12}, {0, 0, -1})});
    u.RunSimpleSupport(false, false, true);
    // A head that cannot be supported stays in the list and is only marked invalid, so indexes
    // into Heads remain usable and readers have to ask IsValid().
    EXPECT_FALSE(u.Build.Heads[0].IsValid());
}

// Two heads over the plate too far apart to share a pillar: the second is bridged onto the
// first one's pillar when that bridge is shorter than a pillar of its own, and stands on its own
// pillar when it is not (low undersides), or when the way to the neighbour is blocked.
TEST(AutoTree, LoneHeadBridgesOntoANeighbourWhenThatCostsLessThanAPillar) {
    struct Case {
        float z;       // height of the underside
        bool blocked;  // a wall between the two heads
        std::size_t pillars;
    };
    for (Case c : {Case{20, false, 1}, Case{6, false, 2}, Case{20, true, 2}}) {
        Mesh m = Cube({-3, -3, c.z}, {8, 3, c.z + 1});
        if (c.blocked) m.Merge(Cube({2.3f, -3, 0}, {2.7f, 3, c.z}));
        m.CalcBoundaries();
        AutoTree t = Tree(m, {Point(0, {0, 0, c.z}, {0, 0, -1}), Point(1, {5, 0, c.z}, {0, 0, -1})});
        t.RunSimpleSupport(false, false, true);
        ASSERT_TRUE(t.Build.Heads[0].IsValid() && t.Build.Heads[1].IsValid()) << c.z;
        EXPECT_EQ(t.Build.Pillars.size(), c.pillars) << c.z << " " << c.blocked;
        for (const Pillar& p : t.Build.Pillars) EXPECT_NEAR(p.Endpt.Z, 0, 1e-4) << c.z;
    }
}

// Under a ceiling over the model (inside a housing) a head bridges onto a neighbour's pillar
// standing on the floor, however high that floor is above the plate, instead of standing on a
// pillar and an anchor of its own; the anchor then holds both heads, and its pin's section is
// theirs together.
TEST(AutoTree, HeadsUnderACeilingShareAPillarOnTheFloor) {
    Mesh m = Cube({-15, -15, 10}, {18, 15, 12});  // the floor, its top 12 mm above the plate
    m.Merge(Cube({-15, -15, 25}, {18, 15, 26}));  // the ceiling
    m.CalcBoundaries();
    AutoTree t = Tree(m, {Point(0, {0, 0, 25}, {0, 0, -1}), Point(1, {3, 0, 25}, {0, 0, -1})});
    t.RunSimpleSupport(false, true, true);
    ASSERT_TRUE(t.Build.Heads[0].IsValid() && t.Build.Heads[1].IsValid());
    ASSERT_EQ(t.Build.Pillars.size(), 1u);
    EXPECT_GT(t.Build.Pillars[0].Endpt.Z, 11.9f);  // on the floor
    ASSERT_EQ(t.Build.Anchors.size(), 1u);
    const Head before = t.Build.Anchors[0];
    SizeByLoad(t.Build);
    const Head& a = t.Build.Anchors[0];
    EXPECT_NEAR(a.RPinMM, before.RPinMM * std::sqrt(2.0f), 1e-4);
    EXPECT_NEAR(a.Fullwidth(), before.Fullwidth(), 1e-4);  // its ends stay where they were
}

// Readers of the JSON must tell two kinds of empty apart: bridges, crossbridges, anchors and baseV
// become null when nothing was put in them, while heads is an array even for a tree without
// points.
TEST(AutoTree, JsonWritesNullForListsNeverFilled) {
    Mesh m = Cube({-20, -20, 20}, {20, 20, 22});
    AutoTree t = Tree(m, {Point(0, {0, 0, 20}, {0, 0, -1})});
    t.RunSimpleSupport(false, true, true);
    nlohmann::json j = t;
    EXPECT_TRUE(j["tree"]["bridges"].is_null());
    EXPECT_TRUE(j["tree"]["crossbridges"].is_null());
    EXPECT_TRUE(j["tree"]["anchors"].is_null());
    EXPECT_EQ(j["tree"]["heads"].size(), 1u);
    EXPECT_EQ(j["tree"]["pillars"][0]["head_id"], 0);
    EXPECT_TRUE(j["tree"]["pillars"][0]["crossbridges"].is_null());
    EXPECT_EQ(j["tree"]["pillars"][0]["base"], 0);
    EXPECT_TRUE(j["baseV"].is_null());
    AutoTree empty = Tree(m, {});
    nlohmann::json e = empty;
    EXPECT_EQ(e["tree"]["heads"], nlohmann::json::array());
}

// Two equal pillars, 30 high and of radius 0.5, are braced only inside a window of distances. At
// 12 they are too far apart, and at 0.8 they already overlap, because their radii add up to 1.
TEST(Bracing, CrossBridgesBetweenNeighbourPillarsOnly) {
    Mesh m = Cube({100, 100, 0}, {101, 101, 1});  // far away from the pillars
    struct Case {
        float gap;
        bool braced;
    };
    for (Case c : {Case{8, true}, Case{12, false}, Case{0.8f, false}}) {
        AutoTree t = Tree(m, {});
        int a = t.Build.AddNewPillar({0, 0, 0}, 30, 0.5f);
        int b = t.Build.AddNewPillar({c.gap, 0, 0}, 30, 0.5f);
        // The return value tells whether the pair was braced. For the gap of 8, each brace also
        // has to drop by 8, the same as its horizontal run.
        EXPECT_EQ(t.Interconnect(a, b), c.braced) << c.gap;
        if (c.braced) {
            EXPECT_GE(t.Build.Crossbridges.size(), 4u);
            for (const Bridge& br : t.Build.Crossbridges)  // each descends at 45 degrees
                EXPECT_NEAR(std::fabs(br.Startp.Z - br.Endp.Z), c.gap, 1e-3);
        }
    }
}

// A pillar with no neighbour to lean on gets extra pillars according to its height: none at 10,
// one at 20 and two at 40.
TEST(Bracing, TallLonePillarGetsHelpers) {
    Mesh m = Cube({100, 100, 0}, {101, 101, 1});
    const std::pair<float, int> cases[] = {{10, 0}, {20, 1}, {40, 2}};
    for (auto [height, helpers] : cases) {
        AutoTree t = Tree(m, {});
        int id = t.CreateGroundPillar(-1, {0, 0, height}, DOWN, 0.5f);
        (void)id;
        t.InterconnectPillars();
        // The pillar made above is taken off the count, leaving just the added ones.
        EXPECT_EQ(int(t.Build.Pillars.size()) - 1, helpers) << height;
    }
}

TEST(SupportCfg, RefusesBadNumbersBeforeAnyWork) {
    const char* bad[] = {
        R"({"Min_dist": 0})",
        R"({"Min_dist": -2})",
        R"({"head_back_radius_mm": 0})",
        R"({"head_front_radius_mm": 0})",
        R"({"head_width_mm": -1})",
        R"({"threshold": "x"})",
        R"({"Overhang_angle": 1e300})",
        R"({"bracing": 3})",
        R"([])",
        R"({"contact_area_mm2": 0})",
        R"({"contact_area_mm2": -1})",
    };
    for (const char* b : bad) EXPECT_THROW(nlohmann::json::parse(b).get<SupportCfg>(), Error) << b;
    SupportCfg ok =
        nlohmann::json::parse(R"({"Min_dist": 1.5, "tree": false, "contact_area_mm2": 2.5})").get<SupportCfg>();
    EXPECT_FLOAT_EQ(ok.MinDist, 1.5f);
    EXPECT_FLOAT_EQ(ok.ContactAreaMM2, 2.5f);
    EXPECT_FALSE(ok.UseTree);
    EXPECT_FLOAT_EQ(ok.HeadBackRadiusMM, SupportCfg{}.HeadBackRadiusMM);
}

}  // namespace
}  // namespace stiltwork::supports
