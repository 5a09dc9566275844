// Embree's index answers the planner's rays with the nearest hit of a cast against every
// triangle, on a real model and on rays from outside the octree's reach.
#include "supports/embree_index.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "io/load_type.hpp"
#include "support/paths.hpp"
#include "supports/shapes.hpp"

namespace stiltwork::supports {
namespace {

using geometry::testing::Cube;

TEST(EmbreeIndex, FirstHitIsTheNearestOfTheFullCast) {
    Mesh m = io::LoadType(stiltwork::testing::OcctModel("bearing.stl").string(), "stl");
    m.CalcBoundaries();
    EmbreeIndex index(m);
    RayCast all(m, FaceBoth), unused(m, FaceBoth);
    const auto b = m.Bounds();
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> ux(b.XMin, b.XMax), uy(b.YMin, b.YMax), uz(b.ZMin, b.ZMax), ud(-1, 1);
    int rays = 0, hits = 0, disagree = 0;
    for (int i = 0; i < 1500; i++) {
        Vertex o{ux(rng), uy(rng), uz(rng)}, d{ud(rng), ud(rng), ud(rng)};
        if (d.Length() < 0.1f) continue;
        d = d.Normalize();
        rays++;
        const auto& full = all.Cast(o, d, 1e6f);
        Hit first;
        const bool hit = index.FirstHit(o, d, o, unused, &first);
        EXPECT_EQ(index.DoesIntersectFcts(o, d, o, unused), hit);
        if (hit != !full.empty()) {
            disagree++;  // a ray grazing an edge: the two triangle tests may decide differently
            continue;
        }
        if (!hit) continue;
        hits++;
        EXPECT_NEAR(first.Distance, full[0].Distance, 1e-3f);
        EXPECT_NEAR(first.Intersection.Sub(full[0].Intersection).Length(), 0, 2e-3f);
        if (first.PolyIdx == full[0].PolyIdx) {
            EXPECT_EQ(first.Face, full[0].Face) << first.PolyIdx;
        }
    }
    EXPECT_GT(hits, rays / 4);
    EXPECT_LE(disagree, rays / 200);
}

TEST(EmbreeIndex, SeesTheModelFromAnyDistanceAndBothSides) {
    Mesh m = Cube({0, 0, 0}, {10, 10, 10});
    m.CalcBoundaries();
    EmbreeIndex index(m);
    RayCast rc(m, FaceBoth);
    struct Case {
        Vertex origin, dir;
        bool hit;
        float distance;
        int face;
    };
    const Case cases[] = {
        {{-12, 5, 5}, {1, 0, 0}, true, 12, FaceFront},  // beyond the octree march's reach
        {{5, 5, 5}, {0, 0, -1}, true, 5, FaceBack},     // from inside: the bottom's back
        {{5, 5, 30}, {0, 0, -1}, true, 20, FaceFront},  // the top from above
        {{40, 5, 5}, {1, 0, 0}, false, 0, 0},           // heading away
        {{5, 5, 12}, {1, 0, 0}, false, 0, 0},           // passing above
    };
    for (const Case& c : cases) {
        Hit h;
        ASSERT_EQ(index.FirstHit(c.origin, c.dir, c.origin, rc, &h), c.hit) << c.origin.X << " " << c.origin.Z;
        EXPECT_EQ(index.DoesIntersectFcts(c.origin, c.dir, c.origin, rc), c.hit);
        if (!c.hit) continue;
        EXPECT_NEAR(h.Distance, c.distance, 1e-4f);
        EXPECT_EQ(h.Face, c.face);
        EXPECT_EQ(h.Mesh, &m);
    }
    EXPECT_GT(index.PeakBytes(), 0);
}

}  // namespace
}  // namespace stiltwork::supports
