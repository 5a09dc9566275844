#include "meshops/fixer.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/error.hpp"

#include "io/stl.hpp"
#include "meshops/health.hpp"
#include "meshops/shapes.hpp"
#include "meshops/winding.hpp"
#include "support/paths.hpp"

namespace stiltwork::meshops {
namespace {

using geometry::testing::GridBox;
using testing::AddFacet;
using testing::Append;
using testing::Mesh;

// After repair: closed (no open or non-manifold edge), every facet agreeing with its neighbours,
// every closed part wound outward, nothing degenerate or duplicated.
void ExpectSound(const Mesh& m) {
    Health h = CheckHealth(m);
    EXPECT_TRUE(h.OK()) << ToJSON(h).dump();
    EXPECT_EQ(h.OpenEdges, 0u);
    EXPECT_EQ(h.FlippedFacets, 0u);
    EXPECT_EQ(h.InsideOutParts, 0u);
    std::vector<std::uint32_t> all(m.Count());
    for (std::uint32_t f = 0; f < m.Count(); ++f) all[f] = f;
    EXPECT_GT(SignedVolume6(m, all), 0);
    for (std::uint32_t f = 0; f < m.Count(); ++f) {
        auto [a, b, c] = m.TriZ(f);
        ASSERT_TRUE(a <= b && a <= c) << "facet " << f << " does not start at its lowest corner";
    }
}

struct BrokenCase {
    std::string name;
    std::function<void(Mesh&)> breakIt;
    RepairReport expected;
    int facetChange;  // facets after repair minus facets of the clean box
};

std::vector<BrokenCase> BrokenCases() {
    RepairReport missing, flipped, duplicate, collapsed, insideOut, fin;
    missing.HolesFilled = 1, missing.HoleFacets = 1;
    flipped.FlippedFacets = 1;
    duplicate.NonManifoldFacets = 1;
    collapsed.NonManifoldFacets = 1;
    insideOut.InsideOutParts = 1, insideOut.InsideOutFacets = 4 * 4 * 2 * 6;
    fin.NonManifoldFacets = 1, fin.UnreferencedVertices = 1;
    return {
        {"MissingFacet", [](Mesh& m) { m.Del(testing::TopFacet(m)); }, missing, -1 + 1},
        {"FlippedFacet", [](Mesh& m) { m.FlipNormal(testing::TopFacet(m)); }, flipped, 0},
        {"DuplicateFacet",
         [](Mesh& m) {
             auto [a, b, c] = m.VertexIDs(testing::TopFacet(m));
             AddFacet(m, a, c, b);  // the copy wound the other way
         },
         duplicate, 0},
        {"CollapsedFacet",
         [](Mesh& m) {
             auto [a, b, c] = m.VertexIDs(testing::TopFacet(m));
             AddFacet(m, a, a, b);
         },
         collapsed, 0},
        {"InsideOutCopy",
         [](Mesh& m) {
             Mesh copy = GridBox(4, {20, 0, 0}, {30, 10, 10});
             copy.FlipNormals();
             Append(m, copy);
         },
         insideOut, 4 * 4 * 2 * 6},
        {"NonManifoldFin",
         [](Mesh& m) {
             auto [a, b, c] = m.VertexIDs(testing::TopFacet(m));
             m.V.push_back({5, 5, 20});  // a fin standing up from one edge of the top face
             AddFacet(m, a, b, m.VertexCount() - 1);
         },
         fin, 0},
    };
}

class BrokenBox : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(BrokenBox, ComesBackClosedAndConsistentlyWound) {
    const BrokenCase& c = GetParam();
    Mesh clean = GridBox();
    Mesh m = GridBox();
    c.breakIt(m);
    RepairReport r = Fixer(m, 0).Fix();
    EXPECT_EQ(ToJSON(r), ToJSON(c.expected));
    EXPECT_EQ(int(m.Count()), int(clean.Count()) + c.facetChange);
    ExpectSound(m);
}

INSTANTIATE_TEST_SUITE_P(Table, BrokenBox, ::testing::ValuesIn(BrokenCases()),
                         [](const auto& info) { return info.param.name; });

TEST(Fixer, CleanMeshComesBackUnchangedAndRepairIsIdempotent) {
    Mesh clean = GridBox();
    Mesh m = GridBox();
    EXPECT_FALSE(Fixer(m, 0).Fix().Changed());
    EXPECT_EQ(m.T, clean.T);
    ASSERT_EQ(m.V.size(), clean.V.size());
    for (std::size_t i = 0; i < m.V.size(); ++i) EXPECT_TRUE(m.V[i].X == clean.V[i].X && m.V[i].Z == clean.V[i].Z);

    // A real model with open edges and misfit facets: the second repair finds nothing to do.
    Mesh head = testing::LoadModel(stiltwork::testing::OcctModel("head.stl"));
    RepairReport first = Fixer(head, 0).Fix();
    EXPECT_TRUE(first.Changed());
    Mesh once = head.Clone();
    RepairReport second = Fixer(head, 0).Fix();
    EXPECT_FALSE(second.Changed()) << ToJSON(second).dump();
    EXPECT_EQ(head.T, once.T);
    EXPECT_EQ(head.V.size(), once.V.size());
}

TEST(Fixer, HolesAreFilledUpToTheThreshold) {
    // Removing the six facets around a middle vertex of the top face leaves a six-edge hole
    // (the vertex itself is no longer used).
    auto openBox = [] {
        Mesh m = GridBox();
        std::uint32_t centre = 0;
        for (std::uint32_t v = 0; v < m.VertexCount(); ++v) {
            if (m.V[v].X == 5 && m.V[v].Y == 5 && m.V[v].Z == 10) centre = v;
        }
        std::vector<std::uint32_t> around;
        for (std::uint32_t f = 0; f < m.Count(); ++f) {
            auto [a, b, c] = m.VertexIDs(f);
            if (a == centre || b == centre || c == centre) around.push_back(f);
        }
        std::sort(around.rbegin(), around.rend());
        m.DelTris(around);
        return std::pair{m, around.size()};
    };
    for (std::uint32_t threshold : {0u, 6u, 50u}) {
        auto [m, removed] = openBox();
        RepairReport r = Fixer(m, threshold).Fix();
        EXPECT_EQ(r.HolesFilled, 1u) << threshold;
        EXPECT_EQ(r.UnreferencedVertices, 1u);
        EXPECT_EQ(r.HoleFacets, 4u);  // a hexagon takes four triangles
        ExpectSound(m);
    }
    auto [m, removed] = openBox();
    RepairReport r = Fixer(m, 5).Fix();
    EXPECT_EQ(r.HolesFilled, 0u);
    EXPECT_EQ(r.HolesLeftOpen, 1u);
    EXPECT_EQ(CheckHealth(m).OpenEdges, 6u);
}

TEST(Fixer, HolesTouchingAtAVertexAreFilledSeparately) {
    // Two facets of the top face that meet only at one corner.
    Mesh m = GridBox(2);
    std::uint32_t centre = 0;
    for (std::uint32_t v = 0; v < m.VertexCount(); ++v) {
        if (m.V[v].X == 5 && m.V[v].Y == 5 && m.V[v].Z == 10) centre = v;
    }
    std::vector<std::uint32_t> around;
    for (std::uint32_t f = 0; f < m.Count(); ++f) {
        auto [a, b, c] = m.VertexIDs(f);
        if (a == centre || b == centre || c == centre) around.push_back(f);
    }
    // Keep two opposite facets around the centre and remove the two others that do not share
    // an edge with each other.
    std::vector<std::uint32_t> gone;
    for (std::uint32_t f : around) {
        bool sharesEdge = false;
        for (std::uint32_t g : gone) {
            int shared = 0;
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j) shared += m.T[3 * f + i] == m.T[3 * g + j];
            sharesEdge |= shared >= 2;
        }
        if (!sharesEdge && gone.size() < 2) gone.push_back(f);
    }
    ASSERT_EQ(gone.size(), 2u);
    std::sort(gone.rbegin(), gone.rend());
    m.DelTris(gone);
    RepairReport r = Fixer(m, 0).Fix();
    EXPECT_EQ(r.HolesFilled, 2u);
    EXPECT_EQ(r.HoleFacets, 2u);
    ExpectSound(m);
}

TEST(Fixer, CollinearFacetIsFlippedWithItsNeighbourOrDeletedWithout) {
    // Two facets over a square split by a point on its diagonal's line: (0,0),(2,0),(1,0) is
    // a sliver along the bottom edge, its long edge shared with the facet above.
    Mesh m = Mesh::New();
    m.V = {{0, 0, 0}, {2, 0, 0}, {1, 0, 0}, {1, 1, 0}};
    m.T = {2, 0, 1, 0, 3, 1};  // sliver (corner 2 obtuse... at vertex 2), and the facet above
    // Vertex 2 lies between 0 and 1: the sliver (2, 0, 1) has its obtuse corner at 2 and its long
    // edge 0-1 shared with facet (0, 3, 1).
    Fixer withNeighbour(m, 0);
    RepairReport r = withNeighbour.Fix();
    EXPECT_EQ(r.EdgeFlips, 1u);
    EXPECT_EQ(r.DegenerateFacets, 0u);

    Mesh alone = Mesh::New();
    alone.V = {{0, 0, 0}, {2, 0, 0}, {1, 0, 0}};
    alone.T = {2, 0, 1};
    RepairReport r2 = Fixer(alone, 0).Fix();
    EXPECT_EQ(r2.DegenerateFacets, 1u);
    EXPECT_EQ(alone.Count(), 0u);
}

TEST(Fixer, UnusedVertexIsRemovedAndTheLastVertexTakesItsPlace) {
    Mesh m = GridBox(1);
    m.V.insert(m.V.begin() + 2, {99, 99, 99});
    for (auto& i : m.T) i += i >= 2;
    geometry::Vertex last = m.V.back();
    RepairReport r = Fixer(m, 0).Fix();
    EXPECT_EQ(r.UnreferencedVertices, 1u);
    EXPECT_EQ(m.V[2].X, last.X);
    EXPECT_EQ(m.V[2].Y, last.Y);
    EXPECT_EQ(m.V[2].Z, last.Z);
    ExpectSound(m);
}

TEST(Fixer, RefusesFacetsWithoutVertices) {
    Mesh m = Mesh::New();
    m.T = {0, 1, 2, 2, 1, 3};
    try {
        Fixer(m, 0).Fix();
        FAIL() << "a mesh without vertices was repaired";
    } catch (const stiltwork::Error& e) {
        EXPECT_STREQ(e.what(), "cannot repair mesh: its 2 facets refer to vertices but it has none");
    }
    EXPECT_EQ(m.T.size(), 6u);
}

TEST(Fixer, FacetsNamingMissingVerticesAreRemoved) {
    Mesh m = GridBox(1);
    AddFacet(m, 0, 1, 1000);
    RepairReport r = Fixer(m, 0).Fix();
    EXPECT_EQ(r.OutOfRangeFacets, 1u);
    EXPECT_EQ(m.Count(), 12u);
    ExpectSound(m);
}

TEST(Fixer, MostlyInsideOutPartKeepsTheWindingOfMostFacetsThenTurnsOutward) {
    Mesh m = GridBox();
    m.FlipNormals();
    m.FlipNormal(testing::TopFacet(m));  // one facet now agrees with the outside
    RepairReport r = Fixer(m, 0).Fix();
    EXPECT_EQ(r.FlippedFacets, 1u);
    EXPECT_EQ(r.InsideOutParts, 1u);
    ExpectSound(m);
}

}  // namespace
}  // namespace stiltwork::meshops
