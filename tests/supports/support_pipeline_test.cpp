// The whole support request on one model: with isOrient the model is turned by the automatic
// orientation before points are placed, lifted to the elevation, and the rotation is answered.
#include "supports/support_pipeline.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "core/job.hpp"
#include "geometry/shapes.hpp"
#include "support/figurines.hpp"
#include "supports/contact_load.hpp"
#include "supports/layer_check.hpp"
#include "supports/orienter.hpp"
#include "supports/shapes.hpp"
#include "supports/surface_minima.hpp"
#include "supports/tree_mesh.hpp"

namespace stiltwork::supports {
namespace {

using geometry::testing::Cube;
using geometry::testing::GridBox;

// The same triangles with three vertices of their own each, as a client may send them.
Mesh Unwelded(const Mesh& m) {
    Mesh out;
    for (std::uint32_t i = 0; i < m.Count(); i++) {
        auto [a, b, c] = m.Tri(i);
        for (const Vertex& v : {a, b, c}) {
            out.T.push_back(std::uint32_t(out.V.size()));
            out.V.push_back(v);
        }
    }
    out.CalcBoundaries();
    return out;
}

// One answer whatever the client sends: a mushroom sent welded and as a triangle soup gets the
// same points and the same heads.
TEST(SupportRequest, WeldedAndUnweldedUploadsGetTheSameSupports) {
    Mesh welded = testing::Mushroom(5, 48);
    Mesh soup = Unwelded(welded);
    ASSERT_GT(soup.V.size(), 2 * welded.V.size());
    SupportRequest req;
    auto a = RunSupports(welded, req);
    auto b = RunSupports(soup, req);
    ASSERT_EQ(a->SupportPts.size(), b->SupportPts.size());
    ASSERT_EQ(a->Build.Heads.size(), b->Build.Heads.size());
    for (std::size_t i = 0; i < a->Build.Heads.size(); i++) {
        EXPECT_EQ(a->Build.Heads[i].ID, b->Build.Heads[i].ID) << i;
        EXPECT_EQ(a->Build.Heads[i].Pos, b->Build.Heads[i].Pos) << i;
    }
    EXPECT_EQ(a->Build.Pillars.size(), b->Build.Pillars.size());
}

// The layer check: a block floating 5 mm above the plate starts in mid-air at its bottom (the
// region's lowest point and its downward normal are found); a pillar under it holds it, a
// pillar beside it does not, and a block on the plate stands there. The part of a pillar inside
// the block is measured.
TEST(LayerCheck, FindsRegionsThatStartOnNothing) {
    struct Case {
        const char* name;
        float z0;       // the block's bottom
        float pillarX;  // a pillar from the plate to the block's bottom at (pillarX, 5); none when < 0
        int regions;
    };
    const Case cases[] = {
        {"floating", 5, -1, 1}, {"held", 5, 5, 0}, {"pillar beside", 5, 14, 1}, {"on the plate", 0, -1, 0}};
    for (const Case& c : cases) {
        Mesh block = GridBox(4, {0, 0, c.z0}, {10, 10, c.z0 + 4});
        TreeBuild tree;
        if (c.pillarX >= 0) {
            Pillar p;
            p.R = 0.5f;
            p.Endpt = {c.pillarX, 5, 0};
            p.Height = c.z0 + 0.2f;
            tree.Pillars.push_back(p);
        }
        double inside = -1;
        auto found = FindMidAir(block, tree, {0.1f, 0.05f}, {}, &inside);
        ASSERT_EQ(int(found.size()), c.regions) << c.name;
        // The held block's pillar enters it by 0.2 mm; one beside it stays out.
        EXPECT_NEAR(inside, c.pillarX == 5 ? 3.1416 * 0.25 * 0.2 : 0, 0.03) << c.name;
        if (c.regions == 0) continue;
        auto it = std::find_if(found.begin(), found.end(), [](const MidAirRegion& r) { return r.OnModel; });
        ASSERT_NE(it, found.end()) << c.name;
        EXPECT_EQ(it->Layer, 100) << c.name;
        EXPECT_NEAR(it->Area, 100, 3) << c.name;
        EXPECT_NEAR(it->Lowest.Z, 5, 1e-4) << c.name;
        EXPECT_LT(it->Normal.Z, -0.5f) << c.name;
    }
}

// The model's section cut once for every round: the check answers as it does cutting the model
// afresh, whether the sections hold every layer or only the first ones (a bound on their
// memory). The pillars standing alike in every layer are then left out of the layers' cut, so
// the structure has what they must still answer for: a block held only by the pillar under it
// (which enters it 0.2 mm), a joint on a pillar's top and a bridge from it, a pillar standing on
// nothing (a region of supports alone in mid-air) and a block on nothing.
TEST(LayerCheck, ModelSectionsCutOnceGiveTheSameAnswer) {
    Mesh model = GridBox(4, {0, 0, 5}, {10, 10, 9});
    model.MergeNoSort(GridBox(4, {20, 0, 8}, {30, 10, 10}));
    model.CalcBoundaries();
    TreeBuild tree;
    auto pillar = [&](float x, float y, float z0, float height) {
        Pillar p;
        p.R = 0.5f;
        p.Endpt = {x, y, z0};
        p.Height = height;
        tree.Pillars.push_back(p);
    };
    pillar(5, 5, 0, 5.2f);  // into the first block
    pillar(40, 5, 2, 2);    // on nothing
    pillar(50, 5, 0, 3);    // a joint on its top, and a bridge from there
    Joint j;
    j.R = 0.6f, j.Pos = {50, 5, 3};
    tree.Joints.push_back(j);
    Bridge b;
    b.R = 0.4f, b.Startp = {50, 5, 3}, b.Endp = {53, 5, 4};
    tree.Bridges.push_back(b);
    const LayerGrid grid{0.1f, 0.05f};
    double insideAfresh = 0;
    std::vector<InsideElement> byAfresh;
    const auto afresh = FindMidAir(model, tree, grid, {}, &insideAfresh, &byAfresh);
    // The floating block and the pillar on nothing.
    ASSERT_EQ(afresh.size(), 2u);
    ASSERT_GT(insideAfresh, 0.1);
    const std::size_t bounds[] = {std::size_t(256) << 20, 64 << 10};
    for (std::size_t bound : bounds) {
        WorkerSeats seats;
        seats.Count = 2;
        const ModelSections sections(model, grid, seats, bound);
        ASSERT_EQ(sections.KeepsAll(), bound > (1 << 20)) << bound;
        double inside = 0;
        std::vector<InsideElement> by;
        const auto found = FindMidAir(model, tree, grid, {}, &inside, &by, &sections);
        ASSERT_EQ(found.size(), afresh.size()) << bound;
        for (std::size_t i = 0; i < found.size(); i++) {
            EXPECT_EQ(found[i].Layer, afresh[i].Layer) << bound;
            EXPECT_EQ(found[i].OnModel, afresh[i].OnModel) << bound;
            EXPECT_EQ(found[i].Area, afresh[i].Area) << bound;
            EXPECT_EQ(found[i].Centre, afresh[i].Centre) << bound;
        }
        EXPECT_NEAR(inside, insideAfresh, 1e-9) << bound;
        ASSERT_EQ(by.size(), byAfresh.size()) << bound;
        for (std::size_t i = 0; i < by.size(); i++) {
            EXPECT_EQ(by[i].Of, byAfresh[i].Of) << bound;
            EXPECT_EQ(by[i].Index, byAfresh[i].Index) << bound;
            EXPECT_NEAR(by[i].MM3, byAfresh[i].MM3, 1e-9) << bound;
            EXPECT_EQ(by[i].Top, byAfresh[i].Top) << bound;
        }
        // The load check reads the same sections.
        Head h;
        h.Pos = {25, 5, 8};
        tree.Heads = {h};
        EXPECT_EQ(ContactLoads(model, tree, grid, 3, 1, {}, &sections).Worst, ContactLoads(model, tree, grid, 3).Worst)
            << bound;
        tree.Heads.clear();
    }
}

// Every downward-facing local minimum is found once (a flat patch gives one point), and hollows
// of a top face are not minima.
TEST(SurfaceMinima, OnePointPerDownwardMinimum) {
    Mesh m = testing::Sphere(3, {0, 0, 10});
    Mesh block = GridBox(4, {10, 0, 2}, {14, 4, 6});
    m.MergeNoSort(block);
    m.CalcBoundaries();
    auto minima = SurfaceMinima(m);
    ASSERT_EQ(minima.size(), 2u);
    EXPECT_NEAR(minima[0].Position.Z, 2, 1e-4);  // the block's flat bottom, one point
    EXPECT_NEAR(minima[0].Position.X, 12, 1.1);
    EXPECT_NEAR(minima[1].Position.Z, 7, 0.05);  // the sphere's south pole
    EXPECT_LT(minima[1].Normal.Z, -0.9f);
}

// The answer says what is still in mid-air: planned from the user's points alone (here none),
// a floating block is reported and left as it is; with automatic points it is held.
TEST(SupportRequest, ReportsWhatIsLeftInMidAir) {
    for (bool automatic : {false, true}) {
        Mesh block = GridBox(4, {0, 0, 5}, {10, 10, 9});
        SupportRequest req;
        req.AutoPoints = automatic;
        auto tree = RunSupports(block, req);
        if (!automatic) {
            ASSERT_EQ(tree->MidAir.size(), 1u);
            EXPECT_TRUE(tree->MidAir[0].OnModel);
            EXPECT_NEAR(tree->MidAir[0].Lowest.Z, 5, 1e-4);
            EXPECT_TRUE(tree->SupportPts.empty());
        } else {
            EXPECT_TRUE(tree->MidAir.empty());
        }
    }
}

TEST(SupportRequest, OrientsFirstWhenAskedAndAnswersTheRotation) {
    struct Case {
        const char* name;
        bool orient;
        float height;  // of the model after the request
    };
    // A plate stood on its edge: the orientation lays it down (2 mm tall instead of 30 mm).
    const Case cases[] = {{"kept", false, 30}, {"turned", true, 2}};
    for (const Case& c : cases) {
        Mesh mesh = GridBox(10, {0, 0, 5}, {40, 2, 35});
        const Mesh original = GridBox(10, {0, 0, 5}, {40, 2, 35});
        SupportRequest req;
        req.Config.IsOrient = c.orient;
        req.Config.ObjectElevationMM = 5;
        req.SuppDiam = 1;
        auto tree = RunSupports(mesh, req);
        mesh.CalcBoundaries();
        EXPECT_NEAR(mesh.ZMax - mesh.ZMin, c.height, 1e-3) << c.name;
        EXPECT_NEAR(mesh.ZMin, 5, 1e-3) << c.name;
        if (!c.orient) {
            for (float v : tree->OrientMtrx) EXPECT_EQ(v, 0) << c.name;
            continue;
        }
        // The answered matrix (column by column) is the orientation's rotation of the model.
        geometry::Mesh expected = original.Clone();
        Orientation o = AutoOrient(expected, req.Config.Threshold, req.SuppDiam);
        ASSERT_TRUE(o.Rotates());
        const auto& m = tree->OrientMtrx;
        EXPECT_EQ(m[0], o.transform.X00);
        EXPECT_EQ(m[1], o.transform.X10);
        EXPECT_EQ(m[4], o.transform.X01);
        EXPECT_EQ(m[6], o.transform.X21);
        EXPECT_EQ(m[9], o.transform.X12);
        EXPECT_EQ(m[15], 1);
        // The flat plate's whole underside faces down: its supports reach up to it.
        ASSERT_FALSE(tree->Build.Heads.empty()) << c.name;
        for (const auto& h : tree->Build.Heads) {
            if (h.IsValid()) {
                EXPECT_NEAR(h.Pos.Z, 5, 0.5) << c.name;
            }
        }
    }
}

// A point on a ceiling 2 mm above a floor: no full head (2.2 mm) fits under it, so it gets a
// shorter one standing on the floor instead of being left unreached.
TEST(SupportRequest, ShorterHeadReachesAPointInANarrowGap) {
    Mesh m = GridBox(4, {0, 0, 0.5f}, {30, 30, 5.5f});
    m.MergeNoSort(GridBox(4, {0, 0, 7.5f}, {30, 30, 8.5f}));
    m.CalcBoundaries();
    SupportRequest req;
    req.AutoPoints = false;
    SupportPoint p;
    p.X = 15, p.Y = 15, p.Z = 7.5f, p.Nz = -1;
    req.UserPoints = {p};
    auto tree = RunSupports(m, req);
    ASSERT_EQ(tree->Build.Heads.size(), 1u);
    const Head& h = tree->Build.Heads[0];
    ASSERT_TRUE(h.IsValid());
    EXPECT_NEAR(h.Pos.Z, 7.5f, 1e-4);
    EXPECT_LT(h.Fullwidth(), 2.2f - 1e-3f);
    ASSERT_EQ(tree->Build.Pillars.size(), 1u);
    EXPECT_EQ(tree->Build.Anchors.size(), 1u);  // it stands on the floor
}

// A thin bar under an overhang, off the pillar's axis by less than the pillar's radius: the
// clearance rays around the pillar pass beside it, and the pillar must still not cross it (nor
// may any bridge or joint the planner routes round it). Planned from the user's point, which
// the bar does not move.
TEST(SupportRequest, NoPillarThroughAThinBarBelowAnOverhang) {
    Mesh m = GridBox(4, {0, 0, 8}, {20, 20, 10});
    m.MergeNoSort(GridBox(4, {0, 10.15f, 3}, {20, 10.4f, 3.3f}));
    m.MergeNoSort(GridBox(4, {0, 0, 0}, {2, 20, 3}));  // holds the bar's end on the plate
    m.CalcBoundaries();
    SupportRequest req;
    req.AutoPoints = false;
    SupportPoint p;
    p.X = 10, p.Y = 10, p.Z = 8, p.Nz = -1;
    req.UserPoints = {p};
    auto tree = RunSupports(m, req);
    ASSERT_EQ(tree->Build.Heads.size(), 1u);
    EXPECT_TRUE(tree->Build.Heads[0].IsValid());
    EXPECT_LT(tree->InsideVolume, 0.005);
    for (const InsideElement& e : tree->InsideElements)
        EXPECT_LT(e.MM3, 0.005) << "element " << int(e.Of) << " #" << e.Index;
}

// Figurines at 40 mm, 5 mm above the plate, with the default supports checked at a 47.25 um
// screen's pixels and 0.05 mm layers: nothing of 4 pixels or more starts in mid-air and no
// contact carries more than 4 mm² over a region's first millimetre.
TEST(SupportRequest, FigurinesAreHeldFromTheirFirstLayers) {
    struct Case {
        const char* name;
        bool lying;
    };
    for (const Case& c : {Case{"elephant", true}, Case{"cow", false}, Case{"elk", false}}) {
        auto tris = stiltwork::testing::FigurineTriangles(c.name, c.lying);
        if (tris.empty()) GTEST_SKIP() << "CGAL's demo meshes (libcgal-demo) are not installed";
        Mesh m = Mesh::New();
        for (const auto& t : tris) m.InsertTri({t[0], t[1], t[2] + 5}, {t[3], t[4], t[5] + 5}, {t[6], t[7], t[8] + 5});
        m.QuickFinalize();
        SupportRequest req;
        req.CheckGrid = {0.04725f, 0.05f};
        auto tree = RunSupports(m, req);
        const float fourPixels = 4 * 0.04725f * 0.04725f;
        for (const MidAirRegion& r : tree->MidAir)
            EXPECT_LT(r.Area, fourPixels - 1e-6f) << c.name << " layer " << r.Layer << " at " << r.Centre.X << ", "
                                                  << r.Centre.Y << (r.OnModel ? " on the model" : " supports only");
        EXPECT_GT(tree->WorstContactArea, 0) << c.name;
        EXPECT_LE(tree->WorstContactArea, 4) << c.name;
    }
}

// The load check: a 6 x 6 mm flat underside carries 36 mm² from its first layer; on one tip that
// is far above a 3 mm² limit and spots are offered across the face, on a tip every 1.5 mm it is
// within the limit.
TEST(ContactLoad, DividesAYoungSectionByItsTips) {
    struct Case {
        const char* name;
        float spacing;  // of the tips, mm; 0: one tip in the middle
        bool over;
    };
    for (const Case& c : {Case{"one tip", 0, true}, Case{"tip every 1.5 mm", 1.5f, false}}) {
        Mesh block = GridBox(4, {0, 0, 5}, {6, 6, 9});
        TreeBuild tree;
        auto addTip = [&](float x, float y) {
            Head h;
            h.ID = int(tree.Heads.size());
            h.Pos = {x, y, 5};
            tree.Heads.push_back(h);
        };
        if (c.spacing == 0) addTip(3, 3);
        for (float x = c.spacing / 2; c.spacing > 0 && x < 6; x += c.spacing)
            for (float y = c.spacing / 2; y < 6; y += c.spacing) addTip(x, y);
        ContactLoad load = ContactLoads(block, tree, {0.1f, 0.05f}, 3);
        if (!c.over) {
            EXPECT_LE(load.Worst, 3) << c.name;
            EXPECT_TRUE(load.Over.empty()) << c.name;
            continue;
        }
        EXPECT_NEAR(load.Worst, 36, 2) << c.name;
        ASSERT_EQ(load.Over.size(), 1u) << c.name;
        const OverloadedStart& o = load.Over[0];
        EXPECT_EQ(o.Contacts, 1) << c.name;
        EXPECT_NEAR(o.StartZ, 5.025f, 1e-3) << c.name;
        // Enough spots for 3 mm² each, none at the tip, spread over the face.
        EXPECT_GE(int(o.Spots.size()), 9) << c.name;
        EXPECT_LE(int(o.Spots.size()), 11) << c.name;
        float xmin = 6, xmax = 0;
        for (const Vertex& v : o.Spots) {
            EXPECT_GT(std::hypot(v.X - 3, v.Y - 3), 0.8f) << c.name;
            xmin = std::min(xmin, v.X), xmax = std::max(xmax, v.X);
        }
        EXPECT_GT(xmax - xmin, 3) << c.name;
    }
}

// The setting decides how many tips a flat underside gets: a smaller area per contact, more tips.
// The tips the first plan lacks are all spread before the tree is planned again, once.
TEST(SupportRequest, ContactAreaSettingBoundsTheLoadPerTip) {
    std::size_t before = 0;
    for (float limit : {4.0f, 1.0f}) {
        Mesh block = GridBox(8, {0, 0, 5}, {12, 12, 9});
        SupportRequest req;
        req.Config.ContactAreaMM2 = limit;
        req.Config.MinDist = 3;  // a lattice alone would give 9 mm² a tip
        SupportTimings times;
        auto tree = RunSupports(block, req, &times);
        EXPECT_EQ(times.CheckRounds, 1) << limit;
        EXPECT_GT(tree->WorstContactArea, 0) << limit;
        EXPECT_LE(tree->WorstContactArea, limit * 1.15f) << limit;
        EXPECT_GT(tree->Build.Heads.size(), before) << limit;
        before = tree->Build.Heads.size();
    }
}

// A cancel stops the request wherever it comes: after the first plan, in the check's rounds or
// in the mending between them, the request ends with the cancel's error and reports no progress
// after it (each stage calls the check; a stage that swallowed it would go on to the baseplate).
TEST(SupportRequest, StopsAtACancelInEveryStage) {
    int calls = 0;
    {
        Mesh block = GridBox(8, {0, 0, 5}, {12, 12, 9});
        SupportRequest req;
        req.Config.MinDist = 3;
        req.Baseplate = true;
        jobs::Job counted("", "supports");
        counted.Watch({}, [&] { calls++; });
        req.Work = jobs::Progress(counted);
        RunSupports(block, req);
    }
    ASSERT_GT(calls, 8);
    for (int at : {calls / 4, calls / 2, calls - 2}) {
        Mesh block = GridBox(8, {0, 0, 5}, {12, 12, 9});
        SupportRequest req;
        req.Config.MinDist = 3;
        req.Baseplate = true;
        int n = 0, progressAfter = 0;
        bool cancelled = false;
        jobs::Job job("", "supports");
        job.Watch([&](double) { progressAfter += cancelled; },
                  [&] {
                      if (++n >= at && !cancelled) cancelled = true, job.Cancel();
                  });
        req.Work = jobs::Progress(job);
        EXPECT_THROW(RunSupports(block, req), Canceled) << at;
        EXPECT_EQ(progressAfter, 0) << at;
    }
}

// What the interface draws and slices is made from the structure's JSON: it must give exactly
// the solids of the planned structure, joint and junction spheres and every size included,
// whatever configuration comes with it.
TEST(SupportRequest, StructureJsonGivesTheSolidsOfThePlannedStructure) {
    for (bool tree : {true, false}) {
        Mesh mesh = testing::Mushroom(5, 48);
        SupportRequest req;
        req.Config.MinDist = 1.5f;
        req.Config.HeadBackRadiusMM = 0.7f, req.Config.HeadFrontRadiusMM = 0.3f;
        req.Config.UseTree = tree;
        req.Config.Bracing = true;
        auto planned = RunSupports(mesh, req);
        const TreeBuild& t = planned->Build;
        ASSERT_FALSE(t.Joints.empty() && t.Junctions.empty()) << "tree " << tree;
        TreeBuild back = nlohmann::json(t).get<TreeBuild>();
        ASSERT_EQ(back.Joints.size(), t.Joints.size());
        ASSERT_EQ(back.Junctions.size(), t.Junctions.size());
        ApplyRadii(back, SupportCfg{});  // other sizes than planned with: the JSON's win
        Mesh a = MergeResult(t, 16), b = MergeResult(back, 16);
        ASSERT_EQ(a.Count(), b.Count()) << "tree " << tree;
        ASSERT_EQ(a.V.size(), b.V.size());
        float worst = 0;
        for (std::size_t i = 0; i < a.V.size(); i++) worst = std::max(worst, a.V[i].Distance(b.V[i]));
        EXPECT_LT(worst, 1e-4f) << "tree " << tree;
    }
}

}  // namespace
}  // namespace stiltwork::supports
