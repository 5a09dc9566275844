#include "supports/orienter.hpp"

#include <gtest/gtest.h>

#include <string>

#include "geometry/shapes.hpp"

namespace stiltwork::supports {
namespace {

using geometry::Mesh;
using geometry::testing::GridBox;

constexpr float kThreshold = 45;  // degrees from straight down
constexpr float kSuppDiam = 0.4f;

struct Pose {
    std::string name;
    Mesh mesh;
    float expectedHeight;  // after orienting
    bool rotates;
};

// Solids whose best orientation is known: a plate stood on its edge lies down again (the same
// support-free bottom, one tenth of the layers); a plate lying flat, a cube and a box standing
// on its largest face stay as they are.
std::vector<Pose> Poses() {
    return {
        {"PlateOnItsEdge", GridBox(10, {0, 0, 0}, {40, 2, 30}), 2, true},
        {"PlateLyingFlat", GridBox(10, {0, 0, 0}, {40, 30, 2}), 2, false},
        {"Cube", GridBox(10, {0, 0, 0}, {10, 10, 10}), 10, false},
        {"TallBlockOnItsEnd", GridBox(10, {0, 0, 0}, {10, 20, 40}), 10, true},
    };
}

TEST(Orienter, FindsTheKnownBestPose) {
    for (Pose p : Poses()) {
        Orientation o = AutoOrient(p.mesh, kThreshold, kSuppDiam);
        p.mesh.CalcBoundaries();
        EXPECT_NEAR(p.mesh.ZMax - p.mesh.ZMin, p.expectedHeight, 1e-3) << p.name;
        EXPECT_EQ(o.Rotates(), p.rotates) << p.name;
        EXPECT_NEAR(o.cost, 0, 1e-3) << p.name;
    }
}

// With a build volume only orientations that fit compete: a plate on its edge in a volume too
// short for it standing and too narrow for it lying along X lies down turned a quarter turn about
// Z; in a volume it fits in no way it lies down as without one, marked as not fitting.
TEST(Orienter, ChoosesAmongOrientationsThatFitTheBuildVolume) {
    struct Case {
        std::string name;
        BuildVolume volume;
        geometry::Vertex size;  // X, Y, Z after orienting
        bool fits;
    };
    for (const Case& c :
         {Case{"no volume", {}, {40, 30, 2}, true}, Case{"narrow", {35, 45, 20}, {30, 40, 2}, true},
          Case{"tall only", {3, 35, 45}, {2, 30, 40}, true}, Case{"too small", {20, 20, 50}, {40, 30, 2}, false}}) {
        Mesh m = GridBox(10, {0, 0, 0}, {40, 2, 30});
        Orientation o = AutoOrient(m, kThreshold, kSuppDiam, {}, c.volume);
        m.CalcBoundaries();
        EXPECT_EQ(o.fits, c.fits) << c.name;
        EXPECT_NEAR(m.XMax - m.XMin, c.size.X, 1e-3) << c.name;
        EXPECT_NEAR(m.YMax - m.YMin, c.size.Y, 1e-3) << c.name;
        EXPECT_NEAR(m.ZMax - m.ZMin, c.size.Z, 1e-3) << c.name;
        EXPECT_NEAR(o.size.X, c.size.X, 1e-3) << c.name;
    }
}

// A plate with a floating shelf above it: the shelf's bottom is the only overhang.
Mesh PlateWithShelfAt(float z) {
    Mesh m = GridBox(10, {0, 0, 0}, {10, 10, 2});
    Mesh shelf = GridBox(10, {0, 0, z}, {10, 10, z + 2});
    std::uint32_t base = m.VertexCount();
    m.V.insert(m.V.end(), shelf.V.begin(), shelf.V.end());
    for (std::uint32_t i : shelf.T) m.T.push_back(i + base);
    m.SortByZ();
    m.CalcBoundaries();
    return m;
}

TEST(Orienter, OverhangsCostTheirAreaTimesTheirHeightAboveThePlate) {
    Mesh low = PlateWithShelfAt(6), high = PlateWithShelfAt(12);
    float lowCost = Orienter(low, kThreshold, kSuppDiam).Score(geometry::Identity).cost;
    float highCost = Orienter(high, kThreshold, kSuppDiam).Score(geometry::Identity).cost;
    EXPECT_GT(lowCost, 0);
    EXPECT_NEAR(highCost / lowCost, 2.0, 0.25);
    EXPECT_EQ(Orienter(low, 0, kSuppDiam).Score(geometry::Identity).cost, 0) << "a threshold of 0 sees no overhang";
}

TEST(Orienter, RotationsFollowTheFixedAxesAndAngles) {
    EXPECT_EQ(Orienter::Axes().size() * Orienter::Angles().size(), 56u);
    geometry::Matrix quarter = Orienter::Rotation({0, 0, 1}, 90);
    geometry::Vertex x = quarter.MulPosition({1, 0, 0});
    EXPECT_NEAR(x.X, 0, 1e-6);
    EXPECT_NEAR(x.Y, 1, 1e-6);  // counter-clockwise seen from +Z
    EXPECT_TRUE(Orienter::Rotation({1, 1, 1}, 0) == geometry::Identity);
}

}  // namespace
}  // namespace stiltwork::supports
