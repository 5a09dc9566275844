/*
 * Checks ray casting against a single downward triangle and a stack of two boxes: which side a
 * face mode accepts, where a segment ends, and how hits are ordered. A RayCast keeps the hits of
 * its latest cast, which Hits() exposes, so the tests read them before casting again.
 */
#include "supports/ray_cast.hpp"

#include <gtest/gtest.h>

#include "core/error.hpp"
#include "geometry/shapes.hpp"

namespace stiltwork::supports {
namespace {

using geometry::testing::Cube;

// One triangle in the plane z = 1 whose front faces down (-Z).
Mesh DownTriangle() {
    Mesh m = Mesh::New();
    // The winding sets the front: (0, 1, 0) x (1, 0, 0) = (0, 0, -1). Swapping two vertices would
    // turn it upwards and reverse the expected sides.
    m.InsertTri({0, 0, 1}, {0, 1, 1}, {1, 0, 1});
    m.Finalized();
    m.CalcBoundaries();
    return m;
}

TEST(RayCast, FaceModesChooseTheSide) {
    Mesh m = DownTriangle();
    std::vector<std::uint32_t> all = {0};
    struct Case {
        int face;
        Vertex origin, dir;
        bool hit;
        int side;
    };
    // Going up meets the front; going down meets the back.
    const Case cases[] = {
        {FaceFront, {0.2f, 0.2f, 0}, {0, 0, 1}, true, 1}, {FaceFront, {0.2f, 0.2f, 2}, {0, 0, -1}, false, 0},
        {FaceBack, {0.2f, 0.2f, 2}, {0, 0, -1}, true, 2}, {FaceBack, {0.2f, 0.2f, 0}, {0, 0, 1}, false, 0},
        {FaceBoth, {0.2f, 0.2f, 0}, {0, 0, 1}, true, 1},  {FaceBoth, {0.2f, 0.2f, 2}, {0, 0, -1}, true, 2},
        {7, {0.2f, 0.2f, 0}, {0, 0, 1}, false, 0},
    };
    for (const Case& c : cases) {
        RayCast rc(m, c.face);
        EXPECT_EQ(rc.DoesIntersect(c.origin, c.dir, 10, all), c.hit);
        bool hit = rc.FastCastHit(c.origin, c.dir, 10, all);
        EXPECT_EQ(hit, c.hit) << "face " << c.face;
        if (hit) {
            ASSERT_EQ(rc.Hits().size(), 1u);  // never front and back for one triangle
            EXPECT_EQ(rc.Hits()[0].Face, c.side);
            EXPECT_NEAR(rc.Hits()[0].Distance, 1, 1e-6);
            EXPECT_NEAR(rc.Hits()[0].Intersection.Z, 1, 1e-6);
        }
    }
}

TEST(RayCast, SegmentEndCountsAndBeyondDoesNot) {
    Mesh m = DownTriangle();
    RayCast rc(m, FaceFront);
    EXPECT_EQ(rc.Cast({0.2f, 0.2f, 0}, {0, 0, 2}, 1).size(), 1u);  // fraction exactly 1
    // This segment stops at z = 0.999, just short of the triangle at z = 1.
    EXPECT_EQ(rc.Cast({0.2f, 0.2f, 0}, {0, 0, 1}, 0.999f).size(), 0u);
}

TEST(RayCast, HitsComeNearestFirstAndZeroDirectionFails) {
    Mesh a = Cube({0, 0, 0}, {1, 1, 1});
    a.Merge(Cube({0, 0, 3}, {1, 1, 4}));
    a.CalcBoundaries();
    RayCast rc(a, FaceBoth);
    // The ray crosses z = 0, 1, 3 and 4, at distances 1, 2, 4 and 5. At (0.3, 0.6) it misses both
    // diagonals of the square faces, so it never runs through an edge shared by two triangles,
    // which could blur the count of four.
    const auto& hits = rc.Cast({0.3f, 0.6f, -1}, {0, 0, 1}, 100);
    ASSERT_EQ(hits.size(), 4u);
    for (std::size_t i = 1; i < hits.size(); i++) EXPECT_LE(hits[i - 1].Distance, hits[i].Distance);
    EXPECT_NEAR(hits[0].Distance, 1, 1e-5);
    EXPECT_NEAR(hits[3].Distance, 5, 1e-5);
    EXPECT_THROW(rc.Cast({0, 0, 0}, {0, 0, 0}, 1), Error);
    // The failed cast must not leave the previous four hits behind.
    EXPECT_EQ(rc.Hits().size(), 0u);
}

}  // namespace
}  // namespace stiltwork::supports
