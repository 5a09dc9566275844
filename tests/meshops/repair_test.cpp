#include "meshops/repair.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "geometry/manipulate.hpp"
#include "meshops/fixer.hpp"
#include "meshops/shapes.hpp"
#include "meshops/winding.hpp"
#include "support/paths.hpp"

namespace stiltwork::meshops {
namespace {

using geometry::testing::GridBox;
using testing::Append;
using testing::Mesh;

// Both meshes' facets over one vertex list, welded as an upload is.
Mesh Welded(const Mesh& a, const Mesh& b) {
    Mesh both = a.Clone();
    Append(both, b);
    std::vector<geometry::Vertex> corners;
    for (std::uint32_t i : both.T) corners.push_back(both.V[i]);
    Mesh m = geometry::manipulate::MeshFromVertices(corners);
    m.SortByZ();
    m.CalcBoundaries();
    return m;
}

double Volume(const Mesh& m) {
    std::vector<std::uint32_t> all(m.Count());
    for (std::uint32_t f = 0; f < m.Count(); ++f) all[f] = f;
    return SignedVolume6(m, all) / 6;
}

// Solids of an assembly that touch: along an edge their facets pair up round it and stay; where
// they share a face, the two facet layers there are the wall between them and go, leaving one
// closed solid. Neither may open the parts.
TEST(Repair, PartsTouchingAlongAnEdgeStayAndASharedFaceGoes) {
    struct Case {
        std::string name;
        geometry::Vertex lo, hi;  // the second box; the first is (0,0,0)-(10,10,10)
        std::uint32_t touching;   // edges where the boxes touch, after repair
        std::uint32_t facetsGone;
    };
    const std::uint32_t faceFacets = 4 * 4 * 2;
    for (const Case& c :
         {Case{"edge", {10, 10, 0}, {20, 20, 10}, 4, 0}, Case{"face", {10, 0, 0}, {20, 10, 10}, 0, 2 * faceFacets}}) {
        SCOPED_TRACE(c.name);
        Mesh m = Welded(GridBox(), GridBox(4, c.lo, c.hi));
        const std::uint32_t facets = m.Count();
        Health before = CheckHealth(m);
        EXPECT_EQ(before.OpenEdges, 0u);
        RepairOutcome out = RepairUnlessWorse(m, 0);
        EXPECT_FALSE(out.kept) << out.message;
        EXPECT_EQ(facets - m.Count(), c.facetsGone) << ToJSON(out).dump();
        EXPECT_EQ(out.after.OpenEdges, 0u);
        EXPECT_EQ(out.after.NonManifoldEdges, 0u);
        EXPECT_EQ(out.after.TouchingEdges, c.touching);
        EXPECT_EQ(out.after.InsideOutParts, 0u);
        EXPECT_TRUE(out.after.OK()) << ToJSON(out.after).dump();
        EXPECT_NEAR(Volume(m), 2000, 1e-3);
        EXPECT_FALSE(Fixer(m, 0).Fix().Changed());
    }
}

// A box with a two-facet fin standing on an edge of its top face: the edge of three facets that
// do not pair up loses all three, and with holes of three edges at most to be closed, the box is
// left with a hole of four. The model is handed back as it came, with the reason.
TEST(Repair, AResultWorseThanTheModelKeepsTheModel) {
    Mesh m = GridBox();
    std::uint32_t a = 0, b = 0;
    for (std::uint32_t v = 0; v < m.VertexCount(); ++v) {
        if (m.V[v].X == 5 && m.V[v].Y == 0 && m.V[v].Z == 10) a = v;
        if (m.V[v].X == 7.5 && m.V[v].Y == 0 && m.V[v].Z == 10) b = v;
    }
    ASSERT_NE(a, b);
    m.V.push_back({5, 0, 15});
    m.V.push_back({7.5, 0, 15});
    const std::uint32_t c = m.VertexCount() - 2, d = m.VertexCount() - 1;
    testing::AddFacet(m, a, b, d);
    testing::AddFacet(m, a, d, c);
    const Mesh original = m.Clone();

    RepairOutcome out = RepairUnlessWorse(m, 3);
    EXPECT_TRUE(out.kept);
    EXPECT_EQ(out.message,
              "Repair would leave 7 open edges where the model had 3, 2 holes where the model had 1; "
              "the model is kept as it was");
    EXPECT_EQ(m.T, original.T);
    EXPECT_EQ(m.V.size(), original.V.size());
    EXPECT_EQ(out.after.OpenEdges, 3u);
    nlohmann::ordered_json j = ToJSON(out);
    EXPECT_EQ(j["kept"], true);
    EXPECT_EQ(j["NonManifoldFacets"], 3);

    // With the default threshold the hole closes and only the loose half of the fin is left.
    m = original.Clone();
    out = RepairUnlessWorse(m, 0);
    EXPECT_FALSE(out.kept) << out.message;
    EXPECT_EQ(out.after.NonManifoldEdges, 0u);
}

// The motor housing is an assembly of 85 solids that touch along edges and share faces (172
// edges of three facets or more, 31 facets doubled, 4 open edges). Repair used to tear every such
// edge out and left 462 open edges in 31 holes; now it closes the model and keeps its parts.
TEST(Repair, MotorHousingComesOutClosed) {
    Mesh motor = testing::LoadModel(stiltwork::testing::OcctModel("motor.stl"));
    RepairOutcome out = RepairUnlessWorse(motor, 0);
    EXPECT_FALSE(out.kept) << out.message;
    EXPECT_EQ(out.before.OpenEdges, 4u);
    EXPECT_LE(out.after.OpenEdges, out.before.OpenEdges);
    EXPECT_EQ(out.after.OpenEdges, 0u);
    EXPECT_EQ(out.after.NonManifoldEdges, 0u);
    EXPECT_EQ(out.after.DuplicateFacets, 0u);
    EXPECT_EQ(out.after.InsideOutParts, 0u);
    EXPECT_TRUE(out.after.OK()) << ToJSON(out.after).dump();
    EXPECT_LT(out.report.NonManifoldFacets, 100u) << ToJSON(out).dump();

    // Written and read back (welded again), it is as sound, and a second repair finds nothing.
    stiltwork::testing::TempDir tmp;
    {
        std::ofstream file(tmp / "motor.stl", std::ios::binary);
        motor.WriteSTL(file);
    }
    Mesh again = testing::LoadModel(tmp / "motor.stl");
    EXPECT_TRUE(CheckHealth(again).OK()) << ToJSON(CheckHealth(again)).dump();
    EXPECT_FALSE(Fixer(again, 0).Fix().Changed());
}

}  // namespace
}  // namespace stiltwork::meshops
