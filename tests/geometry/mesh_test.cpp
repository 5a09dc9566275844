/*
 * Tests the bounding box arithmetic, the mesh that carries such a box, the table of neighbours
 * across triangle edges, and the layer cache that hands out triangles. Bounds are computed from
 * the vertex list, so vertices that no triangle uses still count. The neighbour tests go from
 * hand-written index lists to a closed cube and then the same cube with its top removed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "geometry/layer_cache.hpp"
#include "geometry/mesh.hpp"
#include "geometry/neighbor.hpp"
#include "shapes.hpp"

namespace stiltwork::geometry {
namespace {

constexpr std::uint32_t X = NoNeighbor;

// Puts vertex i at (i, i * i, 0). The points lie on a parabola, so no two coincide and no three
// are in line; the index lists alone decide which triangles share an edge.
Tris Indexed(std::vector<std::uint32_t> t, std::uint32_t vertices) {
    Tris m;
    m.T = std::move(t);
    for (std::uint32_t i = 0; i < vertices; ++i) m.V.push_back({float(i), float(i * i), 0});
    return m;
}

TEST(Boundaries, Operations) {
    Boundaries empty;
    // An empty box is inverted, with its minimum above its maximum, so the first Update sets both
    // ends of each axis.
    EXPECT_EQ(empty.XMin, MaxFloat32);
    EXPECT_EQ(empty.ZMax, -MaxFloat32);
    Boundaries b;
    b.Update(1, 2, 3);
    b.Update(-1, 4, 3);
    EXPECT_EQ(b, Boundaries(-1, 1, 2, 4, 3, 3));
    // The unreadable "x" acts as Y = 0 and pulls YMin from 2 down to 0, so bad text does change
    // the box.
    b.UpdateFromString("0", "x", "7.5");  // an unreadable number counts as 0
    EXPECT_EQ(b, Boundaries(-1, 1, 0, 4, 3, 7.5f));

    // Longest: X only when strictly larger than both; Z wins a tie with Y.
    EXPECT_EQ(Boundaries(0, 5, 0, 5, 0, 5).LongestAxis(), 5);
    EXPECT_EQ(Boundaries(0, 6, 0, 2, 0, 3).LongestAxis(), 6);
    EXPECT_EQ(Boundaries(0, 1, 0, 2, 0, 3).ShortestAxis(), 1);
    EXPECT_EQ(Boundaries(0, 3, 0, 2, 0, 4).ShortestAxis(), 2);
    EXPECT_EQ(Boundaries(0, 3, 0, 3, 0, 1).ShortestAxis(), 1);

    Boundaries a(0, 1, 0, 1, 0, 1), far(3, 4, 0, 1, 0, 1), touching(1, 2, 1, 2, 1, 2);
    // The two boxes meet only at the corner (1,1,1), which counts as an intersection. The far box
    // is exactly 2 away in X, and IsCloserThan includes that limit.
    EXPECT_TRUE(a.HasIntersect(touching));
    EXPECT_FALSE(a.HasIntersect(far));
    EXPECT_TRUE(a.IsCloserThan(far, 2));
    EXPECT_FALSE(a.IsCloserThan(far, 1.5f));
    EXPECT_TRUE(Boundaries(0.2f, 0.8f, 0, 1, 9, 9).IsIn2DBox(a));
    // Enlarge works on a clone because the Move check below needs the box as it was.
    EXPECT_TRUE(a.Clone().Enlarge(1) == Boundaries(-1, 2, -1, 2, -1, 2));
    a.Move({1, 0, -1});
    EXPECT_EQ(a, Boundaries(1, 2, 0, 1, -1, 0));
}

TEST(Boundaries, CanvasOffsets) {
    Boundaries b(10, 30, -5, 15, 0, 1);  // 20 × 20 mm
    auto expect = [](std::pair<float, float> got, float x, float y) {
        EXPECT_NEAR(got.first, x, 1e-3f);
        EXPECT_NEAR(got.second, y, 1e-3f);
    };
    // 400 pixels each way; XMin is 200 pixels and YMin -100 pixels from the origin.
    expect(b.OffsetCalc(2, 0.05, 0.05, 2560, 1440, 0), 0, 0);
    // Odd canvas sizes show the rounding: 1441 / 2 gives 720 here, while OffsetCalc3D keeps 720.5.
    expect(b.OffsetCalc(1, 0.05, 0.05, 2561, 1441, 0), 720, -1280);
    // At 0.05 mm a pixel the 20 mm box takes 400 pixels. Centring gives (1440 - 400) / 2 = 520 and
    // (2560 - 400) / 2 = 1080, then the box's own start of 200 and -100 pixels is subtracted. A
    // last argument of 1 swaps the two canvas sizes.
    expect(b.OffsetCalc(0, 0.05, 0.05, 2560, 1440, 0), 520 - 200, 1080 + 100);
    expect(b.OffsetCalc(0, 0.05, 0.05, 2560, 1440, 1), 1080 - 200, 520 + 100);
    expect(b.OffsetCalc3D(2, 0.05, 0.05, 2560, 1440, 0), 0, 2560);
    expect(b.OffsetCalc3D(1, 0.05, 0.05, 2561, 1441, 0), 720.5f, 1280.5f);
    expect(b.OffsetCalc3D(0, 0.05, 0.05, 2560, 1440, 0), 520 - 200, 2560 - 1180);
    expect(b.OffsetCalc3D(0, 0.05, 0.05, 2560, 1440, 1), 1180, 520 - 600);
}

TEST(Mesh, BoundsFollowTheVertices) {
    Tris t;
    t.V = {{0, 0, 5}, {1, 0, 15}, {0, 1, 7}, {9, 9, 9}};
    t.T = {0, 1, 2, 0, 2, 3};
    Mesh m = TriToMesh(t);
    // The lowest vertex moves from Z = 5 to 0 and the rest follow by the same shift, so 15 becomes
    // 10.
    m.ApplyMinZ(0);
    EXPECT_EQ(m.ZMin, 0);
    EXPECT_EQ(m.ZMax, 10);
    EXPECT_EQ(m.V[1].Z, 10);
    // After deleting a triangle its vertex is still covered.
    m.Del(1);
    m.CalcBoundaries();
    EXPECT_EQ(m.XMax, 9);
    EXPECT_EQ(m.CalcCenter(), (Vertex{4.5f, 4.5f, 5}));
    EXPECT_EQ(m.TriBox(0), Boundaries(0, 1, 0, 1, 0, 10));
    // With no triangles listed the result is the inverted empty box, not a box at the origin.
    EXPECT_EQ(m.TrisBBox({}), Boundaries());

    Mesh copy = m.Clone();
    copy.V[0].X = -3;
    copy.XMin = -3;
    EXPECT_EQ(m.V[0].X, 0);
    EXPECT_EQ(m.XMin, 0);

    Mesh cube = testing::Cube({0, 0, 20}, {1, 1, 21});
    const Mesh parts[] = {m, cube};
    Mesh merged = Merge(parts);
    EXPECT_EQ(merged.Count(), 13u);
    EXPECT_EQ(merged.ZMax, 21);
    EXPECT_EQ(merged.XMax, 9);
}

TEST(Neighbors, SharedEdges) {
    struct Case {
        const char* name;
        std::vector<std::uint32_t> t;
        std::uint32_t vertices;
        Neighbors want;
    };
    // Slot k of a triangle holds the neighbour across the edge from corner k to corner k + 1. In
    // the first case edge 1-2 is slot 1 of triangle 0 and slot 0 of triangle 1. An edge shared by
    // three triangles gives none of them a neighbour, and matching goes by index, so unwelded
    // triangles stay apart.
    const Case cases[] = {
        {"two triangles", {0, 1, 2, 2, 1, 3}, 4, {{X, 1, X}, {0, X, X}}},
        {"three on one edge", {0, 1, 2, 1, 0, 3, 0, 1, 4}, 5, {{X, X, X}, {X, X, X}, {X, X, X}}},
        {"unwelded", {0, 1, 2, 3, 4, 5}, 6, {{X, X, X}, {X, X, X}}},
        {"far index falls back", {0, 1, 2, 2, 1, 90}, 91, {{X, 1, X}, {0, X, X}}},
        {"empty", {}, 0, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(BuildNbrs(Indexed(c.t, c.vertices)), c.want) << c.name;
}

TEST(Neighbors, ClosedAndOpenMeshes) {
    Mesh cube = testing::Cube();
    Neighbors n = BuildNbrs(cube);
    for (std::uint32_t t = 0; t < cube.Count(); ++t) {
        for (int k = 0; k < 3; ++k) {
            std::uint32_t o = n[t][k];
            ASSERT_NE(o, X) << t;
            // The neighbour shares the two corners of edge k and points back.
            std::uint32_t a = cube.VertexID(t, k), b = cube.VertexID(t, (k + 1) % 3);
            auto ids = cube.VertexIDSlice(o);
            EXPECT_TRUE(std::count(ids.begin(), ids.end(), a) && std::count(ids.begin(), ids.end(), b));
            EXPECT_EQ(std::count(n[o].begin(), n[o].end(), t), 1);
        }
    }
    // Opening the box: the two top triangles go, and exactly the rim edges lose neighbours.
    Mesh open = cube;
    std::vector<std::uint32_t> top;
    for (std::uint32_t t = 0; t < open.Count(); ++t) {
        if (open.Normal(t).Z > 0.5f) top.push_back(t);
    }
    ASSERT_EQ(top.size(), 2u);
    // Deleting moves the last triangle into the gap, so going from the highest index down keeps
    // the indices still to be deleted valid.
    std::sort(top.rbegin(), top.rend());
    open.DelTris(top);
    Neighbors on = BuildNbrs(open);
    int borders = 0;
    for (const auto& e : on) borders += int(std::count(e.begin(), e.end(), X));
    // The two top triangles also shared a diagonal, which went with them; only the four rim edges
    // are left with a single triangle.
    EXPECT_EQ(borders, 4);
}

TEST(LayerCache, PopReturnsEveryTriangleOnce) {
    Mesh cube = testing::Cube();
    cache::Layer layer(cube, 7, cube.VertexCount() / 150);
    for (std::uint32_t t = 0; t < cube.Count(); ++t) layer.Add(t);
    EXPECT_EQ(layer.Length, 12);
    std::uint32_t v = cube.VertexID(3, 0);
    std::size_t around = layer.Find(v).size();
    // A removed triangle must also vanish from the lookup by vertex and never be popped, which
    // leaves 12 - 1 = 11.
    layer.Remove(3);
    EXPECT_EQ(layer.Find(v).size(), around - 1);
    std::multiset<std::uint32_t> popped;
    while (layer.Length > 0) popped.insert(layer.Pop());
    EXPECT_EQ(popped.size(), 11u);
    EXPECT_EQ(std::set<std::uint32_t>(popped.begin(), popped.end()).size(), 11u);
    EXPECT_EQ(popped.count(3), 0u);
    // Pop on an empty layer returns 0, which is also a valid triangle index, so callers have to
    // look at Length first.
    EXPECT_EQ(layer.Pop(), 0u);
    EXPECT_TRUE(layer.Find(v).empty());
}

}  // namespace
}  // namespace stiltwork::geometry
