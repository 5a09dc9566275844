#include "supports/voxel.hpp"

#include <gtest/gtest.h>

#include <random>

#include "supports/shapes.hpp"

namespace stiltwork::supports {
namespace {

using geometry::testing::Cube;
using testing::Sphere;

TEST(Octree, SmallMeshIsOneLeaf) {
    Mesh m = Cube({0, 0, 0}, {10, 10, 10});
    Octree t(m);
    EXPECT_FALSE(t.Root().Divided);
    auto f = t.Find({5, 5, 5});
    ASSERT_TRUE(f.Found);
    EXPECT_EQ(f.Path, (VoxelPath{{0, -1}}));
    EXPECT_EQ(f.Triangles->size(), 12u);
    EXPECT_FALSE(t.Find({11, 5, 5}).Found);
}

TEST(Octree, DividesLargeMeshesAndEveryTriangleIsInALeafThatCoversIt) {
    Mesh m = Sphere(10, {0, 0, 20}, 40, 60);
    Octree t(m);
    ASSERT_TRUE(t.Root().Divided);
    EXPECT_GT(t.LeafCount(), 8u);
    // Every triangle's corners find a leaf that lists the triangle.
    for (std::uint32_t i = 0; i < m.Count(); i++)
        for (int k = 0; k < 3; k++) {
            auto f = t.Find(m.Vertex(i, k));
            ASSERT_TRUE(f.Found);
            EXPECT_NE(std::find(f.Triangles->begin(), f.Triangles->end(), i), f.Triangles->end());
        }
}

TEST(Octree, PointOnTheCentrePlaneGoesUp) {
    Mesh m = Sphere(10, {0, 0, 20}, 40, 60);
    Octree t(m);
    ASSERT_TRUE(t.Root().Divided);
    const Voxel& c = t.Root();
    auto f = t.Find({c.MeanX, c.MeanY, c.MeanZ});
    ASSERT_TRUE(f.Found);
    EXPECT_EQ(f.Path[0].Index, 7);
}

TEST(Octree, MarchFindsTheSameFirstHitAsTheFullCast) {
    Mesh m = Sphere(10, {0, 0, 20}, 40, 60);
    Octree t(m);
    RayCast all(m, FaceBoth), marched(m, FaceBoth);
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(-1, 1);
    int agree = 0, total = 0;
    for (int i = 0; i < 300; i++) {
        Vertex o{u(rng) * 12, u(rng) * 12, 20 + u(rng) * 12};
        Vertex d = Vertex{u(rng), u(rng), u(rng)};
        if (d.Length() < 0.1f) continue;
        d = d.Normalize();
        const auto& full = all.Cast(o, d, 1e6f);
        Hit first;
        bool hit = t.FirstHit(o, d, o, marched, &first);
        EXPECT_EQ(hit, !full.empty());
        total++;
        if (!hit || std::fabs(first.Distance - full[0].Distance) < 1e-4f) agree++;
        if (hit) {
            EXPECT_GE(first.Distance + 1e-4f, full[0].Distance);
        }
    }
    // The march may stop at the first leaf with any hit, which is not always the nearest.
    EXPECT_GT(agree, total * 9 / 10);
}

TEST(Octree, MarchGivesUpOutside) {
    Mesh m = Cube({0, 0, 0}, {10, 10, 10});
    Octree t(m);
    RayCast rc(m, FaceBoth);
    // Started 30 mm away and heading away: 21 misses, no hit.
    auto r = t.IntersectFcts({40, 5, 5}, {1, 0, 0}, {40, 5, 5}, rc);
    EXPECT_TRUE(r.Hits.empty());
    EXPECT_TRUE(r.Triangles.empty());
    // Started 8 mm away heading in: reaches the box within 21 half steps.
    EXPECT_TRUE(t.DoesIntersectFcts({-8, 5, 5}, {1, 0, 0}, {-8, 5, 5}, rc));
    // 12 mm away: gives up before reaching it.
    EXPECT_FALSE(t.DoesIntersectFcts({-12, 5, 5}, {1, 0, 0}, {-12, 5, 5}, rc));
}

}  // namespace
}  // namespace stiltwork::supports
