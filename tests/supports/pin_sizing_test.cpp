// Pins sized by the underside each carries: the configured pin where points sit at the configured
// spacing, a thinner pin at the tip of a small fang, and no pin above the configured one.
#include "supports/pin_sizing.hpp"

#include <gtest/gtest.h>

#include "geometry/shapes.hpp"
#include "supports/shapes.hpp"

namespace stiltwork::supports {
namespace {

using geometry::Mesh;
using geometry::testing::GridBox;

SupportPoint Down(float x, float y, float z) {
    SupportPoint p;
    p.X = x, p.Y = y, p.Z = z, p.Nz = -1;
    return p;
}

TEST(PinSizing, PinFollowsTheAreaItCarries) {
    const PinBounds bounds = PinBoundsOf(0.2f, 2);
    EXPECT_FLOAT_EQ(bounds.Least, 0.15f);
    EXPECT_FLOAT_EQ(bounds.Most, 0.2f);
    // A 12 x 12 mm plate 5 mm up, in cells of 0.25 mm.
    Mesh plate = GridBox(48, {0, 0, 5}, {12, 12, 7});

    {  // Alone under the plate: far more than its share.
        std::vector<SupportPoint> pts{Down(6, 6, 5)};
        SizePins(plate, pts, 2, bounds);
        EXPECT_FLOAT_EQ(pts[0].HeadFrontRadius, bounds.Most);
    }
    {  // Every 2 mm: the inner points carry their 2 x 2 mm each and get the configured pin.
        std::vector<SupportPoint> pts;
        for (int i = 0; i < 6; i++)
            for (int j = 0; j < 6; j++) pts.push_back(Down(1 + 2.0f * i, 1 + 2.0f * j, 5));
        auto area = CarriedAreas(plate, pts, 2);
        SizePins(plate, pts, 2, bounds);
        for (int i = 1; i < 5; i++)
            for (int j = 1; j < 5; j++) {
                EXPECT_NEAR(area[i * 6 + j], 4, 0.2) << i << ", " << j;
                EXPECT_NEAR(pts[i * 6 + j].HeadFrontRadius, 0.2f, 0.01f) << i << ", " << j;
            }
    }
    {  // A fang 0.3 mm wide and 1 mm long under the plate, between its points: its tip's point
       // carries the fang alone and gets the thinnest pin; the plate's points keep theirs.
        Mesh m = plate;
        m.MergeNoSort(testing::Revolve({{0, 4}, {0.3f, 5}, {0.3f, 5.5f}, {0, 5.5f}}, 24, 6, 6));
        m.CalcBoundaries();
        std::vector<SupportPoint> pts{Down(6, 6, 4)};
        for (int i = 0; i < 6; i++)
            for (int j = 0; j < 6; j++) pts.push_back(Down(1 + 2.0f * i, 1 + 2.0f * j, 5));
        auto area = CarriedAreas(m, pts, 2);
        SizePins(m, pts, 2, bounds);
        EXPECT_LT(area[0], 1);  // the fang and the plate just round its root
        EXPECT_FLOAT_EQ(pts[0].HeadFrontRadius, bounds.Least);
        EXPECT_NEAR(pts[1 + 2 * 6 + 2].HeadFrontRadius, 0.2f, 0.01f);
    }
}

}  // namespace
}  // namespace stiltwork::supports
