/*
 * Checks how the one-, two- and three-dimensional grids divide a mesh into cells and file
 * triangles, hits and facet groups in them. The first test fixes the division and overlap
 * arithmetic, and the later ones rely on the same numbers for their cell counts. Box sizes are
 * picked so that cell borders fall on round values, which lets the expected cells be worked out by
 * hand.
 */
#include <gtest/gtest.h>

#include "geometry/shapes.hpp"
#include "supports/grid_1d.hpp"
#include "supports/grid_2d.hpp"
#include "supports/grid_3d.hpp"

namespace stiltwork::supports {
namespace {

using geometry::testing::Cube;

// The expected counts fit half the square root of the extent with a floor of 1: 100 gives 5, 10
// gives about 1.58 and so 2, and zero or negative extents still give one cell. Overlap counts fit
// (n - 1) / (1 - overlap) + 1, so 3 cells at 0.5 give 2 / 0.5 + 1 = 5.
TEST(GridAxis, DivisionsFollowTheSquareRoot) {
    const std::pair<float, int> cases[] = {{100, 5}, {10, 2}, {1, 1}, {0, 1}, {-3, 1}, {2.25f, 1}};
    for (auto [extent, n] : cases) EXPECT_EQ(GridDivisions(extent), n) << extent;
    EXPECT_EQ(OverlapCount(3, 0.5f), 5);
    EXPECT_EQ(OverlapCount(1, 0.5f), 1);
    EXPECT_EQ(OverlapCount(5, 0.75f), 17);
    // Three base cells of 10 over 0 to 30, moved on by half a cell, give spans starting at 0, 5,
    // 10, 15 and 20, the last ending exactly at 30.
    auto s = OverlapSpans(0, 30, 3, 0.5f);
    ASSERT_EQ(s.size(), 5u);
    EXPECT_FLOAT_EQ(s[1].Min, 5);
    EXPECT_FLOAT_EQ(s[1].Max, 15);
    EXPECT_FLOAT_EQ(s[4].Max, 30);
}

// The cells are 20 wide, so 50 lies in cell 2. The edges are not symmetric: 100 would be cell 5
// and is refused with the column set to 0, while -5 still counts as inside and only -25, more than
// a cell out, is refused.
TEST(Grid2D, PointLocationAtTheEdges) {
    Mesh m = Cube({0, 0, 0}, {100, 100, 1});
    Grid2D g = Grid2D::Initiate(m, -1, {}, false, false, {});
    ASSERT_EQ(g.ColNum, 5);
    int r, c;
    EXPECT_TRUE(g.PointInGrid(50, 50, r, c));
    EXPECT_EQ(r, 2);
    EXPECT_EQ(c, 2);
    EXPECT_FALSE(g.PointInGrid(100, 50, r, c));  // on the maximum edge
    EXPECT_EQ(c, 0);
    EXPECT_TRUE(g.PointInGrid(-5, 50, r, c));  // less than one cell below the minimum
    EXPECT_FALSE(g.PointInGrid(-25, 50, r, c));
    Mesh thin = Cube({0, 0, 0}, {1, 40, 1});
    EXPECT_EQ(Grid2D::Initiate(thin, -1, {}, false, false, {}).ColNum, 1);
}

TEST(Grid2D, MinDistanceLooksAtNeighbourCells) {
    Mesh m = Cube({0, 0, 0}, {100, 100, 1});
    Grid2D g = Grid2D::Initiate(m, -1, {}, false, false, {});
    // Each coordinate grows by 0.49 * 4 / 1.414 = 1.386, which puts the second point at about
    // 40.39, in the next row and column.
    float r = 4;
    // Two points 0.49 r apart across a diagonal cell corner at (40, 40).
    Vertex a{39, 39, 0}, b{39 + 0.49f * r / std::sqrt(2.0f), 39 + 0.49f * r / std::sqrt(2.0f), 0};
    int ra, ca, rb, cb;
    ASSERT_TRUE(g.PointInGrid(a.X, a.Y, ra, ca));
    ASSERT_TRUE(g.PointInGrid(b.X, b.Y, rb, cb));
    ASSERT_NE(ra, rb);
    ASSERT_NE(ca, cb);
    g.At(ra, ca).Hits.push_back(Hit{nullptr, 0, a, 0, 0});
    // The points are 1.96 apart, so the check fails for a distance of 4 and passes for 1.6.
    // Looking only in the cell of the new point would miss the stored hit.
    EXPECT_FALSE(g.CheckMinDistance(rb, cb, b, r));
    EXPECT_TRUE(g.CheckMinDistance(rb, cb, b, 0.4f * r));
    EXPECT_TRUE(g.CheckMinDistance(4, 4, {90, 90, 0}, r));
}

TEST(Grid2D, SubCellsShareTrianglesAndHits) {
    Mesh m = Cube({0, 0, 0}, {16, 16, 4});
    Grid2D g = Grid2D::Initiate(m, -1, {}, true, true, {});
    ASSERT_EQ(g.ColNum, 2);
    for (const auto& c : g.Cells) EXPECT_TRUE(c.Filled);
    g.At(0, 0).Hits.push_back(Hit{nullptr, 0, {1, 1, 0}, 0, 0});
    // A cell is 8 wide, so a sub-cell size of 4 splits it into 2 by 2, and the hit at (1, 1) moves
    // into the first sub-cell.
    g.AddHitsSubCellsByDistance(m, 4, 4);
    const Cell2D& c = g.At(0, 0);
    EXPECT_EQ(c.SubRowNum, 2);
    EXPECT_EQ(c.SubColNum, 2);
    EXPECT_EQ(c.SubCells[0].Hits.size(), 1u);
    for (const auto& s : c.SubCells) EXPECT_FALSE(s.Items.empty());
}

TEST(Grid1D, SlabsAndSubSlabs) {
    Mesh m = Cube({0, 0, 0}, {10, 10, 16});
    Grid1D g = Grid1D::Initiate(m, -1, {}, true, {});
    ASSERT_EQ(g.Num, 2);
    g.AddSubCellsByDistance(m, 0.2f);
    // The height of 16 gives two slabs of 8, and 8 / 0.2 makes 40 sub-slabs in each.
    ASSERT_EQ(g.Cells[0].SubCells.size(), 40u);
    // The bottom face is only in the lowest sub-slab; the walls run through all.
    EXPECT_EQ(g.Cells[0].SubCells[0].Items.size(), 10u);
    // Eight wall triangles pass through the middle. The lowest sub-slab has 10 because the bottom
    // adds two.
    EXPECT_EQ(g.Cells[0].SubCells[20].Items.size(), 8u);
    EXPECT_FLOAT_EQ(g.Cells[1].SubCells.back().MaxZ, 16);
}

TEST(Grid3D, GroupsAreFiledIntoEveryTouchingCell) {
    Mesh m = Cube({0, 0, 0}, {36, 36, 36});
    FacetsGroup a{0, {0}, {0, 1, 0, 1, 0, 1}};
    FacetsGroup b{1, {1}, {17, 19, 17, 19, 17, 19}};
    Grid3D g = Grid3D::InitiateOverlap(m, std::vector<FacetsGroup>{a, b}, 50);
    // Cells are 12 wide and start every 6. The box from 17 to 19 touches the spans 6-18, 12-24 and
    // 18-30 on each axis, hence 3 * 3 * 3 = 27 cells, while the box at the origin touches only the
    // first.
    ASSERT_EQ(g.ColNum, 5);  // base 3
    int na = 0, nb = 0;
    for (const auto& c : g.Cells)
        for (int i : c.Groups) (i == 0 ? na : nb)++;
    EXPECT_EQ(na, 1);
    EXPECT_EQ(nb, 27);
}

}  // namespace
}  // namespace stiltwork::supports
