// The structure by load and height: braces between tall pillars reach their tops and stay a few
// a pillar, pillars that reach the plate widen towards their feet, and the baseplate is a web
// under the feet alone, at least 1 mm thick, its first layer smaller than its top.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "geometry/shapes.hpp"
#include "supports/auto_tree.hpp"
#include "supports/baseplate.hpp"
#include "supports/contour.hpp"
#include "supports/tree_sizing.hpp"

namespace stiltwork::supports {
namespace {

using geometry::testing::Cube;

AutoTree Tree(Mesh& m) { return AutoTree(m, {}, 5, 0.2f, 0.2f, 0.5f, 0.2f, 1.0f, 1.5f, 0.5f); }

// Two 1 mm pillars 42 mm tall (ear tips of a standing figurine): braced up to their tops, with
// levels at most 10 mm apart down to the bottom, and no more braces than those levels need
// (a brace every 45-degree drop gave 16 on this pair).
TEST(Structure, TallPairIsBracedToTheTopWithFewBraces) {
    Mesh far = Cube({100, 100, 0}, {101, 101, 1});
    for (float gap : {3.0f, 5.0f, 8.0f}) {
        AutoTree t = Tree(far);
        int a = t.Build.AddNewPillar({0, 0, 0}, 42, 0.5f);
        int b = t.Build.AddNewPillar({gap, 0, 0}, 42, 0.5f);
        ASSERT_TRUE(t.Interconnect(a, b)) << gap;
        const auto& braces = t.Build.Crossbridges;
        std::vector<float> tops;
        for (const Bridge& br : braces) tops.push_back(std::max(br.Startp.Z, br.Endp.Z));
        std::sort(tops.begin(), tops.end());
        EXPECT_GE(tops.back(), 42 - 1e-3f) << gap;    // the top level is at the common top
        EXPECT_LE(tops.front() - gap, 10.5f) << gap;  // and the lowest near the bottom
        for (std::size_t i = 1; i < tops.size(); i++) EXPECT_LE(tops[i] - tops[i - 1], 10 + 1e-3f) << gap;
        EXPECT_LE(braces.size(), 6u) << gap;
    }
}

// Bracing by height: a forest of 1 mm pillars 4 mm apart (under a figurine lying on its side)
// is braced only where its pillars are too tall to stand alone, and then with the links their
// height needs, not three each (the short pillars' braces were a fifth of the support resin).
TEST(Structure, PillarsAreBracedAsTheirHeightNeeds) {
    // The model above the forest (neighbours are found under the model's footprint).
    Mesh above = Cube({-2, -2, 60}, {10, 10, 61});
    struct Case {
        float height;
        unsigned links;  // each pillar needs
    };
    for (Case c : {Case{12, 0}, Case{25, 1}, Case{45, 2}}) {
        AutoTree t = Tree(above);
        for (int i = 0; i < 9; i++)
            t.CreateGroundPillar(-1, {4.0f * float(i % 3), 4.0f * float(i / 3), c.height}, DOWN, 0.5f);
        t.InterconnectPillars();
        ASSERT_EQ(t.Build.Pillars.size(), 9u) << c.height;  // the links came from neighbours, no helpers
        unsigned links = 0;
        for (const Pillar& p : t.Build.Pillars) {
            EXPECT_GE(p.Links, c.links) << c.height;
            links += p.Links;
        }
        // Each pillar sought only what it needs: at most that many pairs a pillar.
        EXPECT_LE(links, 2 * 9 * c.links) << c.height;
        if (c.links == 0) {
            EXPECT_TRUE(t.Build.Crossbridges.empty());
        }
    }
}

// Three pillars in a row, the first braced to both others: the brace to the farthest would leave
// the first pillar's top along the brace to the middle one and lie in it (two solids in one place
// print as nothing under the even-odd rule, and the motor housing on Heavy had 199 such pairs and
// 43 regions of 4 pixels or more in mid-air above them). No two braces share an end and a way.
TEST(Structure, NoBraceLiesAlongAnother) {
    Mesh far = Cube({100, 100, 0}, {101, 101, 1});
    AutoTree t = Tree(far);
    int a = t.Build.AddNewPillar({0, 0, 0}, 42, 0.5f);
    int b = t.Build.AddNewPillar({3, 0, 0}, 42, 0.5f);
    int c = t.Build.AddNewPillar({6, 0, 0}, 42, 0.5f);
    ASSERT_TRUE(t.Interconnect(a, b));
    t.Interconnect(a, c);
    t.Interconnect(b, c);
    const auto& braces = t.Build.Crossbridges;
    ASSERT_GE(braces.size(), 2u);
    auto ends = [](const Bridge& br) {
        return std::array{std::pair{br.Startp, br.Endp}, std::pair{br.Endp, br.Startp}};
    };
    for (std::size_t i = 0; i < braces.size(); i++)
        for (std::size_t j = i + 1; j < braces.size(); j++)
            for (auto [p, q] : ends(braces[i]))
                for (auto [r, s] : ends(braces[j])) {
                    if (p.Distance(r) > 1e-3f) continue;
                    const float along = q.Sub(p).Normalize().Dot(s.Sub(r).Normalize());
                    EXPECT_LT(along, 0.9999f)
                        << "braces " << i << " and " << j << " from (" << p.X << ", " << p.Z << ")";
                }
}

TEST(Structure, GroundPillarsWidenWithHeightAndLoadOnly) {
    EXPECT_FLOAT_EQ(PillarFootRadius(0.5f, 8, 0), 0.5f);  // short: as it is
    EXPECT_GT(PillarFootRadius(0.5f, 40, 0), PillarFootRadius(0.5f, 20, 0));
    EXPECT_GT(PillarFootRadius(0.5f, 20, 3), PillarFootRadius(0.5f, 20, 0));
    EXPECT_LE(PillarFootRadius(0.5f, 400, 9), 0.5f * 1.6f + 1e-6f);  // bounded

    TreeBuild t;
    int ground = t.AddNewPillar({0, 0, 0}, 40, 0.5f);
    int onModel = t.AddNewPillar({5, 0, 12}, 40, 0.5f);
    t.Pedestals.push_back({0, 0.5f, 1.5f, 0.5f, {0, 0, 0}});
    t.Pillars[ground].BaseId = 0;
    SizeByLoad(t);
    EXPECT_GT(t.Pillars[ground].RBottom, 0.5f);
    EXPECT_FLOAT_EQ(t.Pedestals[0].RTop, t.Pillars[ground].RBottom);  // the pedestal meets the foot
    EXPECT_EQ(t.Pillars[onModel].RBottom, 0);                         // no wider scar on the model
}

// Braces hold a pillar sideways at their ends: a braced pair 40 mm tall stands free only between
// its brace ends (levels 10 mm apart, each brace dropping the 4 mm between the pillars) and
// widens far less than a lone pillar as tall (on the motor housing
// the widening of braced pillars was a tenth of the support resin).
TEST(Structure, BracedPillarsWidenOnlyForTheStretchTheyStandFree) {
    Mesh far = Cube({100, 100, 0}, {101, 101, 1});
    AutoTree t = Tree(far);
    int a = t.Build.AddNewPillar({0, 0, 0}, 40, 0.5f);
    int b = t.Build.AddNewPillar({4, 0, 0}, 40, 0.5f);
    int lone = t.Build.AddNewPillar({50, 0, 0}, 40, 0.5f);
    ASSERT_TRUE(t.Interconnect(a, b));
    for (int id : {a, b}) EXPECT_LE(FreeLength(t.Build, t.Build.Pillars[id]), 10 + 4 + 1e-3f);
    EXPECT_FLOAT_EQ(FreeLength(t.Build, t.Build.Pillars[lone]), 40);
    SizeByLoad(t.Build);
    EXPECT_LT(t.Build.Pillars[a].RBottom, t.Build.Pillars[lone].RBottom);
    EXPECT_FLOAT_EQ(t.Build.Pillars[lone].RBottom, PillarFootRadius(0.5f, 40, 0));
}

// The triangles of the plate lying flat at height z (the slabs' bottoms or tops).
std::vector<std::array<Vertex, 3>> FlatAt(const Mesh& m, float z) {
    std::vector<std::array<Vertex, 3>> out;
    for (std::uint32_t i = 0; i < m.Count(); i++) {
        auto [p, q, r] = m.Tri(i);
        if (std::fabs(p.Z - z) < 1e-4f && std::fabs(q.Z - z) < 1e-4f && std::fabs(r.Z - z) < 1e-4f)
            out.push_back({p, q, r});
    }
    return out;
}

bool Covers(const std::vector<std::array<Vertex, 3>>& tris, float x, float y) {
    for (const auto& t : tris) {
        auto side = [&](Vertex a, Vertex b) { return (b.X - a.X) * (y - a.Y) - (b.Y - a.Y) * (x - a.X); };
        float s1 = side(t[0], t[1]), s2 = side(t[1], t[2]), s3 = side(t[2], t[0]);
        if ((s1 >= 0 && s2 >= 0 && s3 >= 0) || (s1 <= 0 && s2 <= 0 && s3 <= 0)) return true;
    }
    return false;
}

// The area the union of the flat triangles covers, counted on a 0.1 mm grid.
double CoveredArea(const std::vector<std::array<Vertex, 3>>& tris, const geometry::Boundaries& b) {
    int n = 0;
    for (float x = b.XMin; x <= b.XMax; x += 0.1f)
        for (float y = b.YMin; y <= b.YMax; y += 0.1f) n += Covers(tris, x, y);
    return n * 0.01;
}

// Feet in two rows under a lifted model: the plate is under the feet, not under the model's
// footprint; its first layer is smaller than its top (the chamfer); it is at least 1 mm thick
// even for a thinner base height; every foot stands on it.
TEST(Structure, BaseplateIsAWebUnderTheFeet) {
    Mesh model = Cube({-20, -20, 5}, {20, 20, 10});
    std::vector<Mesh> feet;
    std::vector<Vertex> at;
    for (int i = 0; i < 6; i++)
        for (float y : {-15.0f, 15.0f}) {
            at.push_back({-15 + 6.0f * float(i), y, 0});
            feet.push_back(Halfcone(12, 0.5f, 1.5f, 0.5f, at.back().X, at.back().Y, 0).ToMesh());
        }
    Mesh plate = Generate(model, feet, 0.5f);
    plate.CalcBoundaries();
    EXPECT_NEAR(plate.ZMin, 0, 1e-6);
    EXPECT_NEAR(plate.ZMax, 1, 1e-5);
    const auto bottomFaces = FlatAt(plate, 0), topFaces = FlatAt(plate, 1);
    const double bottom = CoveredArea(bottomFaces, plate.Bounds()), top = CoveredArea(topFaces, plate.Bounds());
    EXPECT_LT(bottom, top * 0.85);
    // Two rows 30 mm apart are two strips of feet 3 mm wide, not a 40 x 40 slab.
    EXPECT_LT(top, 2 * 34 * 4.0);
    EXPECT_GT(top, 2 * 30 * 3.0);
    for (const Vertex& f : at) EXPECT_TRUE(Covers(topFaces, f.X, f.Y)) << f.X << "," << f.Y;
}

}  // namespace
}  // namespace stiltwork::supports
