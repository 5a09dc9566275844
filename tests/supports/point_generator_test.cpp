/*
 * Checks where the generator places support points on a box and a mushroom, which arguments it
 * refuses, and how it treats repeated hits. Most cases run the whole path from constructor through
 * Execute to the points; the last hands hits straight to CreatePoints, so no rays decide its
 * outcome.
 */
#include "supports/point_generator.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/error.hpp"
#include "supports/shapes.hpp"

namespace stiltwork::supports {
namespace {

using geometry::Mesh;
using geometry::Vertex;
using geometry::testing::Cube;
using testing::Mushroom;

TEST(PointGenerator, BoxBottomGetsALatticeOfSpacedPoints) {
    Mesh m = Cube({0, 0, 2}, {10, 10, 12});
    auto pts = PointGenerator(m, 2, 45, 0.5f, 0.2f).Execute().Points;
    ASSERT_GE(pts.size(), 16u);
    for (const auto& p : pts) {
        EXPECT_FLOAT_EQ(p.Position.Z, 2);  // only the bottom face faces down
        EXPECT_FLOAT_EQ(p.Normal.Z, -1);
    }
    for (std::size_t i = 0; i < pts.size(); i++)
        for (std::size_t j = i + 1; j < pts.size(); j++) EXPECT_GE(pts[i].Position.Distance(pts[j].Position), 1.0f);
    // Every 2 mm square of the bottom has a point within 2 mm.
    for (float x = 1; x < 10; x += 2)
        for (float y = 1; y < 10; y += 2) {
            float best = 1e9f;
            for (const auto& p : pts) best = std::min(best, p.Position.Distance({x, y, 2}));
            EXPECT_LT(best, 2.0f) << x << "," << y;
        }
}

TEST(PointGenerator, MushroomCapAndStemAreTouchedFromBelow) {
    Mesh m = Mushroom(5, 48);
    auto pts = PointGenerator(m, 1.5f, 45, 0.5f, 0.2f).Execute().Points;
    int stem = 0, cap = 0;
    for (const auto& p : pts) {
        EXPECT_LT(p.Normal.Z, 0);  // never a wall or a top
        if (std::fabs(p.Position.Z - 5) < 1e-4f) stem++;
        if (std::fabs(p.Position.Z - 11) < 1e-4f) cap++;
    }
    // The heights come from Mushroom(5): the stem's bottom at 5 and the cap's underside at 5 + 6 =
    // 11. The sum below then proves that no point lies at another height.
    EXPECT_GE(stem, 1);
    EXPECT_GE(cap, 10);
    EXPECT_EQ(stem + cap, int(pts.size()));
}

TEST(PointGenerator, RefusesSpacingThatIsNotPositiveOrNumbersThatAreNotFinite) {
    Mesh m = Cube({0, 0, 2}, {10, 10, 12});
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Each row spoils one argument. NaN needs its own row because a test such as spacing <= 0 is
    // false for it. Execute is not called, so the constructor itself must throw.
    const float bad[][3] = {{0, 45, 0.5f},
                            {-1, 45, 0.5f},
                            {nan, 45, 0.5f},
                            {2, std::numeric_limits<float>::infinity(), 0.5f},
                            {2, 45, nan}};
    for (const auto& b : bad) EXPECT_THROW(PointGenerator(m, b[0], b[1], b[2], 0.2f), Error);
}

TEST(PointGenerator, DuplicateCandidatesGiveOnePoint) {
    Mesh m = Cube({0, 0, 2}, {10, 10, 12});
    PointGenerator g(m, 2, 45, 0.5f, 0.2f);
    Hit h{nullptr, 0, {1, 1, 2}, 0, 0};
    Hit sentinel{nullptr, 0, {0, 0, 1e11f}, 0, 0};
    // One point means that the equal pair collapses and that the hit at z = 1e11 yields nothing.
    EXPECT_EQ(g.CreatePoints({h, h, sentinel}).size(), 1u);
}

}  // namespace
}  // namespace stiltwork::supports
