/*
 * Checks vertex welding, vector arithmetic, boxes and matrices on values that can be followed by
 * hand. The welding tests add vertices to a Tris made by New, whose map turns a rounded position
 * into an index, and then look at the indices, the count and what Finalized leaves behind. The
 * matrix tests fix conventions that callers depend on: chained calls apply from left to right, a
 * positive angle about Z takes +X to -Y, and the camera looks along -Z. Expected values are exact
 * where float arithmetic is, and otherwise go through ExpectNear.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <numbers>
#include <random>
#include <tuple>

#include "geometry/box.hpp"
#include "geometry/matrix.hpp"
#include "geometry/tris.hpp"

namespace stiltwork::geometry {
namespace {

void ExpectNear(Vertex got, Vertex want, float eps = 1e-5f) {
    EXPECT_NEAR(got.X, want.X, eps);
    EXPECT_NEAR(got.Y, want.Y, eps);
    EXPECT_NEAR(got.Z, want.Z, eps);
}

TEST(Welding, QuantumDecidesWhichVerticesMerge) {
    struct Case {
        Vertex a, b;
        std::uint32_t vertices;
    };
    // Coordinates are turned into whole steps of about 1e-5 by truncation, so everything within
    // one step of zero on either side gets key 0. At that scale 30000 becomes three billion, more
    // than a signed 32-bit number holds; clamping both far points to one limit would merge them.
    const Case cases[] = {
        {{0, 0, 0}, {4e-6f, 0, 0}, 1},       // both keys 0
        {{1, 0, 0}, {1 + 2e-5f, 0, 0}, 2},   // two quanta apart
        {{-4e-6f, 0, 0}, {4e-6f, 0, 0}, 1},  // truncation toward zero on both sides
        {{5, 5, 5}, {5, 5, 5.001f}, 2},
        {{30000, 0, 0}, {40000, 0, 0}, 2},  // beyond the key range: kept apart, not merged
        {{NAN, 0, 0}, {NAN, 1, 0}, 2},
    };
    for (const Case& c : cases) {
        Tris t = Tris::New();
        std::uint32_t ia = t.AddVertex(c.a);
        std::uint32_t ib = t.AddVertex(c.b);
        EXPECT_EQ(t.vCount, c.vertices) << c.a.X << " " << c.b.X;
        EXPECT_EQ(ia, 0u);
        // The second index is 0 when the vertices merged and 1 when they did not.
        EXPECT_EQ(ib, c.vertices - 1);
    }
}

TEST(Welding, FirstVertexOfAKeyWinsAndPreparedSlotsAreTrimmed) {
    Tris t = Tris::New();
    t.Allocate(3);  // 3 triangle slots, 2 prepared vertices
    ASSERT_EQ(t.V.size(), 2u);
    // This triangle alone brings three vertices, one more than was prepared, so the vertex list
    // has to grow while adding.
    t.AddTri(0, {0, 0, 0}, {1, 0, 1}, {0, 1, 1});
    // The first corner falls on the key of vertex 0 and reuses it, and V[0] keeps its exact zeros.
    // (0,1,1) is already vertex 2 and (1,1,1) becomes 3, giving 0, 2, 3.
    t.AddTri(1, {4e-6f, 0, 0}, {0, 1, 1}, {1, 1, 1});
    t.AddTri(2, {0, 0, 0}, {1, 1, 1}, {0, 1, 1});
    t.Finalized();
    EXPECT_EQ(t.VertexCount(), 4u);
    EXPECT_FALSE(t.Sort.has_value());
    EXPECT_EQ(t.V[0], (Vertex{0, 0, 0}));
    EXPECT_EQ(t.T, (std::vector<std::uint32_t>{0, 1, 2, 0, 2, 3, 0, 3, 2}));
}

TEST(Welding, AgreesWithAnOrderedMapWhileGrowing) {
    // Corners on a coarse grid repeat often; the map starts small and grows many times.
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> cell(-40, 40);
    std::map<std::tuple<int, int, int>, std::uint32_t> reference;
    Tris t = Tris::New();
    for (int i = 0; i < 200000; ++i) {
        int x = cell(rng), y = cell(rng), z = cell(rng) % 8;
        // The map's size before the insertion is the index a new position should get; for a
        // repeated one emplace keeps the old entry and its index.
        std::uint32_t want = std::uint32_t(reference.size());
        auto [it, fresh] = reference.emplace(std::make_tuple(x, y, z), want);
        // Quarter steps are exact in binary and far wider than the welding step, so equal cells
        // share a key and different ones do not.
        std::uint32_t got = t.AddVertex({x * 0.25f, y * 0.25f, z * 0.25f});
        ASSERT_EQ(got, it->second) << i;
    }
    EXPECT_EQ(t.VertexCount(), reference.size());
}

TEST(Welding, FinalizingAMeshThatWasNotBuiltKeepsItsVertices) {
    Tris t;  // as read from a packed mesh: no map, vCount 0
    t.V = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    t.T = {0, 1, 2};
    // Trimming the vertex list to vCount would empty it here, so a mesh without a map has to be
    // left alone.
    t.Finalized();
    EXPECT_EQ(t.VertexCount(), 3u);
}

TEST(VertexMath, Operations) {
    Vertex a{1, 2, 3}, b{4, 5, 6};
    EXPECT_EQ(a.Cross(b), (Vertex{-3, 6, -3}));
    EXPECT_EQ(a.Dot(b), 32);
    // Halves round away from zero: 2.5 gives 3 and -2.5 gives -3.
    EXPECT_EQ((Vertex{2.5f, -2.5f, 1.25f}).RoundPlaces(0), (Vertex{3, -3, 1}));
    EXPECT_EQ((Vertex{1.25f, -1.25f, 0}).RoundPlaces(1), (Vertex{1.3f, -1.3f, 0}));
    // The result takes the sign of the divisor, unlike fmod: -1 mod 3 is 2, and 5 mod -3 is -1.
    EXPECT_EQ((Vertex{-1, 7, 5}).Mod({3, 3, -3}), (Vertex{2, 1, -1}));
    EXPECT_EQ((Vertex{3, 4, 0}).Length(), 5);
    EXPECT_EQ((Vertex{3, 4, 9}).Distance2D({0, 0, 0}), 5);
    // The last argument is a distance and not a fraction: 2 units along a line of length 10.
    ExpectNear((Vertex{0, 0, 0}).LerpDistance({10, 0, 0}, 2), {2, 0, 0});
    ExpectNear((Vertex{1, -1, 0}).Reflect({0, 1, 0}), {1, 1, 0});
    ExpectNear((Vertex{2, 0, 0}).Perpendicular(), {0, 1, 0});
    // A vector along Z has no direction in the XY plane to turn by a quarter, so it gets a fixed
    // answer, and the zero vector stays zero.
    EXPECT_EQ((Vertex{0, 0, 3}).Perpendicular(), (Vertex{0, 1, 0}));
    EXPECT_EQ((Vertex{0, 0, 0}).Perpendicular(), (Vertex{0, 0, 0}));
    // The nearest point is the end (2,0,0) and not the endless line, so the distance is the root
    // of 3 * 3 + 1 * 1. A segment of length zero falls back to the distance to its point.
    EXPECT_EQ((Vertex{5, 1, 0}).SegmentDistance({0, 0, 0}, {2, 0, 0}), std::sqrt(10.0f));
    EXPECT_EQ((Vertex{1, 1, 0}).SegmentDistance({0, 0, 0}, {2, 0, 0}), 1);
    EXPECT_EQ((Vertex{3, 4, 0}).SegmentDistance({0, 0, 0}, {0, 0, 0}), 5);
    EXPECT_TRUE((Vertex{1, 2, 3}).Less({1, 2, 4}));
    EXPECT_FALSE((Vertex{1, 3, 0}).Less({1, 2, 4}));
    EXPECT_TRUE((Vertex{1, INFINITY, 0}).IsDegenerate());
    EXPECT_FALSE(a.IsDegenerate());
    EXPECT_TRUE((VectorW{2, 0, 0, 1}).Outside());
    // The limits themselves count as inside: X equals W and Y equals -W here.
    EXPECT_FALSE((VectorW{1, -1, 0.5f, 1}).Outside());
}

TEST(VertexMath, NormalsAndPolygons) {
    EXPECT_EQ(Normal({0, 0, 0}, {1, 0, 0}, {0, 1, 0}), (Vertex{0, 0, 1}));
    EXPECT_EQ(Normal({0, 0, 0}, {1, 0, 0}, {2, 0, 0}), (Vertex{0, 0, 0}));
    // Normal turns the missing direction of collinear corners into zero, while NormalCalc returns
    // a value that has to be tested with IsDegenerate.
    EXPECT_TRUE(NormalCalc({0, 0, 0}, {1, 0, 0}, {2, 0, 0}).IsDegenerate());
    EXPECT_EQ(Area({0, 0, 0}, {2, 0, 0}, {0, 2, 0}), 2);

    // A square standing in the XZ plane; its points are turned so that its plane faces +Z.
    std::vector<Vertex> square = {{0, 0, 0}, {2, 0, 0}, {2, 0, 2}, {0, 0, 2}};
    // InPolygon turns the points it is given in place, so each query starts from a fresh copy.
    std::vector<Vertex> copy = square;
    EXPECT_TRUE((Vertex{1, 0, 1}).InPolygon(copy));
    EXPECT_NEAR(copy[2].Z - copy[0].Z, 0, 1e-6f);
    copy = square;
    EXPECT_FALSE((Vertex{3, 0, 1}).InPolygon(copy));
    copy = square;
    EXPECT_TRUE((Vertex{2, 0, 1}).InPolygon(copy));  // on an edge
    for (Vertex p : RotateVertices(square, {0, -1, 0})) EXPECT_NEAR(p.Z, 0, 1e-6f);
}

TEST(Boxes, ExtendIntersectContain) {
    Box zero{};
    Box b{{1, 1, 1}, {2, 2, 2}};
    // An all-zero box counts as empty: extending it gives b itself, without taking in the origin.
    // Intersection returns the same box when nothing overlaps.
    EXPECT_EQ(zero.Extend(b), b);
    EXPECT_EQ(b.Extend({{-1, 0, 0}, {0, 3, 1}}), (Box{{-1, 0, 0}, {2, 3, 2}}));
    EXPECT_EQ(b.Intersection({{3, 3, 3}, {4, 4, 4}}), Box{});
    EXPECT_EQ(b.Intersection({{1.5f, 0, 0}, {4, 4, 4}}), (Box{{1.5f, 1, 1}, {2, 2, 2}}));
    EXPECT_TRUE(b.Intersects({{2, 2, 2}, {3, 3, 3}}));  // touching
    EXPECT_TRUE(b.Contains({2, 1, 1.5f}));
    EXPECT_FALSE(b.Contains({2.01f, 1, 1.5f}));
    EXPECT_TRUE(b.ContainsBox({{1.2f, 1.2f, 1.2f}, {2, 2, 2}}));
    // The anchor is a fraction of the size on each axis: 1 + 0.5 * 1 = 1.5 in X and Y, and 0 stays
    // at the minimum.
    EXPECT_EQ(b.Anchor({0.5f, 0.5f, 0}), (Vertex{1.5f, 1.5f, 1}));
    EXPECT_EQ(b.Offset(1), (Box{{0, 0, 0}, {3, 3, 3}}));
    EXPECT_EQ(b.Volume(), 1);
}

TEST(Matrices, ChainsApplyInOrder) {
    // Translate first, then scale: the translation is scaled too.
    Matrix m = Identity.Translate({1, 0, 0}).Scale({2, 2, 2});
    EXPECT_EQ(m.MulPosition({0, 0, 0}), (Vertex{2, 0, 0}));
    EXPECT_EQ(Identity.Mul(m), m);
    ExpectNear(Rotate({0, 0, 1}, std::numbers::pi_v<float> / 2).MulPosition({1, 0, 0}), {0, -1, 0});
    EXPECT_EQ(Translate({0, 0, 5}).MulPositionW({1, 1, 1, 1}), (VectorW{1, 1, 6, 1}));
    // MulDirection returns a unit vector, so the scale of 3 disappears from the result.
    ExpectNear(Scale({3, 3, 3}).MulDirection({0, 2, 0}), {0, 1, 0});
}

TEST(Matrices, RotateToTurnsOneDirectionOntoAnother) {
    // Opposite directions leave the axis open and equal ones need no turn; both have a zero cross
    // product and must be handled apart from the general case.
    const std::pair<Vertex, Vertex> cases[] = {
        {{1, 0, 0}, {0, 1, 0}},
        {{0, 0, 1}, {0, 0, -1}},
        {{0, 0, 1}, {0, 0, 1}},
        {{0, 0, 1}, Vertex{1, 1, 1}.Normalize()},
    };
    for (auto [a, b] : cases) ExpectNear(RotateTo(a, b, 1e-6f).MulDirection(a), b);
}

TEST(Matrices, BoxBoundsTheTransformedBox) {
    Box b{{0, 0, 0}, {2, 1, 1}};
    // The turn takes (x, y) to (y, -x), so X from 0 to 2 becomes Y from -2 to 0. The old minimum
    // corner is no longer the minimum, so the bounds have to be found again.
    Box r = Rotate({0, 0, 1}, std::numbers::pi_v<float> / 2).MulBox(b);
    ExpectNear(r.Min, {0, -2, 0});
    ExpectNear(r.Max, {1, 0, 1});
    EXPECT_EQ(b.Transform(Translate({1, 2, 3})), (Box{{1, 2, 3}, {3, 3, 4}}));
}

TEST(Matrices, ViewAndProjection) {
    Matrix view = LookAt({0, 0, 5}, {0, 0, 0}, {0, 1, 0});
    ExpectNear(view.MulPosition({0, 0, 0}), {0, 0, -5});
    ExpectNear(view.MulPosition({1, 0, 0}), {1, 0, -5});
    Matrix p = Perspective(45, 1, 1, 10);
    // Dividing by W gives the clip depth: the near plane at distance 1 lands on -1 and the far
    // plane at 10 on 1.
    VectorW near = p.MulPositionW({0, 0, -1, 1});
    VectorW far = p.MulPositionW({0, 0, -10, 1});
    EXPECT_NEAR(near.Z / near.W, -1, 1e-5f);
    EXPECT_NEAR(far.Z / far.W, 1, 1e-5f);
    // The top of the near plane is at tan(45°) with the angle taken whole.
    VectorW top = p.MulPositionW({0, 1, -1, 1});
    EXPECT_NEAR(top.Y / top.W, 1, 1e-5f);
}

}  // namespace
}  // namespace stiltwork::geometry
