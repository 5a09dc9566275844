// The whole support request on one model: with isOrient the model is turned by the automatic
// orientation before points are placed, lifted to the elevation, and the rotation is answered.
#include "supports/support_pipeline.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "geometry/shapes.hpp"
#include "supports/orienter.hpp"
#include "supports/shapes.hpp"
#include "supports/tree_mesh.hpp"

namespace stiltwork::supports {
namespace {

using geometry::testing::GridBox;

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
