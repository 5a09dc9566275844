// Outline offsetting of the layer drawer.
#include "slicer/draw/offset.hpp"

#include "core/log.hpp"

#include <gtest/gtest.h>

namespace stiltwork::slicer {
namespace {

poly::Polygon Square(float x0, float y0, float x1, float y1, bool filled) {
    poly::Polygon p;
    p.Points = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
    p.Filled = filled;
    p.Faulty = true;
    p.Area = poly::ShoelaceArea(p.Points);
    return p;
}

TEST(DrawOffset, GrowsSolidsAndShrinksHolesByTheDistance) {
    // One pixel: 0.05 mm of offset with 0.05 mm pixels.
    auto out = OffsetPolygons({Square(10, 10, 30, 30, true), Square(15, 15, 25, 25, false)}, 1.0);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_TRUE(out[0].Filled);
    EXPECT_FALSE(out[1].Filled);
    EXPECT_FALSE(out[0].Faulty);
    EXPECT_FLOAT_EQ(out[0].Area, 400) << "the original's area is kept";
    EXPECT_NEAR(poly::ShoelaceArea(out[0].Points), 22 * 22, 1e-3);
    EXPECT_NEAR(poly::ShoelaceArea(out[1].Points), 8 * 8, 1e-3);
    for (const auto& p : out[0].Points) {
        EXPECT_TRUE(std::fabs(p.X - 9) < 1e-4 || std::fabs(p.X - 31) < 1e-4);
        EXPECT_TRUE(std::fabs(p.Y - 9) < 1e-4 || std::fabs(p.Y - 31) < 1e-4);
    }
}

TEST(DrawOffset, ShrinkingAwayAndSplittingApart) {
    // A 1-pixel square shrunk by one pixel disappears.
    EXPECT_TRUE(OffsetPolygons({Square(0, 0, 1, 1, true)}, -1).empty());

    // Three blocks joined by 1-pixel bridges: shrinking tears it into three parts, so the
    // original outline is kept and the loss logged.
    poly::Polygon chain;
    chain.Filled = true;
    chain.Points = {{0, 0},     {10, 0},  {10, 4.5f}, {20, 4.5f}, {20, 0},  {30, 0},    {30, 4.5f},
                    {40, 4.5f}, {40, 0},  {50, 0},    {50, 10},   {40, 10}, {40, 5.5f}, {30, 5.5f},
                    {30, 10},   {20, 10}, {20, 5.5f}, {10, 5.5f}, {10, 10}, {0, 10}};
    chain.Area = poly::ShoelaceArea(chain.Points);
    log::ResetForTests();
    auto out = OffsetPolygons({chain}, -1);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].Points, chain.Points);
    EXPECT_NE(log::Display().find("Erode algorithm split polygon into many parts"), std::string::npos);
}

}  // namespace
}  // namespace stiltwork::slicer
