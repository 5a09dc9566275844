/*
 * Checks on small solids how overhanging faces are picked by angle, how facets form clusters and
 * islands, and how nearby points and pillars are gathered. For clusters and islands the order
 * matters: the mesh is completed first and the neighbour table built from it, so that the table
 * describes the mesh being searched. Expected facet counts follow from a box having 12 triangles,
 * two to a face.
 */
#include <gtest/gtest.h>

#include "geometry/neighbor.hpp"
#include "supports/facet_clusters.hpp"
#include "supports/islands.hpp"
#include "supports/overhang.hpp"
#include "supports/point_clusters.hpp"
#include "supports/shapes.hpp"

namespace stiltwork::supports {
namespace {

using geometry::Mesh;
using geometry::Vertex;
using geometry::testing::Cube;
using testing::Mushroom;
using testing::Sphere;

TEST(Overhang, AngleChoosesTheDownwardFaces) {
    Mesh m = Cube({0, 0, 0}, {10, 10, 10});
    // Two is the bottom face's pair of triangles. At 90 the eight wall triangles join them, giving
    // 10, while the top's two stay out; at 0 not even the flat bottom counts.
    const std::pair<float, std::size_t> cases[] = {{0, 0}, {45, 2}, {89, 2}, {90, 10}};
    for (auto [angle, n] : cases) EXPECT_EQ(Detect(m, angle).size(), n) << angle;
}

TEST(ClusterFacets, ComponentsAndMergingOfTouchingBoxes) {
    Mesh m = Cube({0, 0, 0}, {1, 1, 1});
    m.Merge(Cube({1, 0, 0}, {2, 1, 1}));  // touches the first along a face
    m.Merge(Cube({5, 5, 5}, {6, 6, 6}));
    m.CalcBoundaries();
    auto nbrs = geometry::BuildNbrs(m);
    // Touching does not join facets here: the first two boxes stay separate groups until
    // MergeLargeClusters makes them one of 12 + 12 = 24 facets.
    auto groups = ClusterFacets(m, {}, nbrs);
    ASSERT_EQ(groups.size(), 3u);
    for (int i = 0; i < 3; i++) EXPECT_EQ(groups[i].Id, i);
    auto merged = MergeLargeClusters(m, groups);
    ASSERT_EQ(merged.size(), 2u);
    // Sorted so that the test does not depend on the order of the merged clusters.
    std::size_t sizes[] = {merged[0].Facets.size(), merged[1].Facets.size()};
    std::sort(std::begin(sizes), std::end(sizes));
    EXPECT_EQ(sizes[0], 12u);
    EXPECT_EQ(sizes[1], 24u);
    auto one = ConvertToOneCluster(groups);
    EXPECT_EQ(one.Id, -1);
    EXPECT_EQ(one.Facets.size(), 36u);
    EXPECT_EQ(one.BBox.XMax, 6);
}

TEST(DetectIsland, BottomsAndFloatingPartsAreIslands) {
    struct Case {
        const char* name;
        Mesh mesh;
        std::size_t islands;
    };
    Mesh floating = Cube({0, 0, 0}, {10, 10, 10});
    // Its heights, 5 to 8, lie within the first box's 0 to 10, so it counts for being unconnected,
    // not for being lowest.
    floating.Merge(Cube({20, 0, 5}, {25, 5, 8}));
    floating.CalcBoundaries();
    Case cases[] = {
        {"a box is one island, its bottom", Cube({0, 0, 2}, {10, 10, 10}), 1},
        {"a floating blob is a second island", std::move(floating), 2},
        // The stem's bottom, and the cap's rim whose triangles share no edge with the stem
        // triangles below it.
        {"mushroom with a hanging rim",
         testing::Revolve({{0, 5}, {2, 5}, {2, 11}, {3, 10.75f}, {4, 10.5f}, {5, 10.25f}, {6, 10}, {6, 14}, {0, 14}},
                          24),
         2},
        {"mushroom with a flat underside (an overhang, not an island)", Mushroom(5, 24), 1},
        {"sphere", Sphere(5, {0, 0, 10}), 1},
    };
    for (Case& c : cases) {
        auto nbrs = geometry::BuildNbrs(c.mesh);
        auto islands = DetectIsland(c.mesh, nbrs, 0.2f);
        EXPECT_EQ(islands.size(), c.islands) << c.name;
    }
}

TEST(ClusterSupportPoints, CoincidingPointsShareARoot) {
    Mesh m = Cube({0, 0, 0}, {10, 10, 10});
    std::vector<SupportPoint> pts(4);
    Vertex at[] = {{2, 2, 0}, {2.03f, 2, 0}, {2, 2.04f, 0}, {8, 8, 0}};
    for (int i = 0; i < 4; i++) {
        pts[i].ID = i;
        pts[i].X = at[i].X, pts[i].Y = at[i].Y, pts[i].Z = at[i].Z;
    }
    auto clusters = ClusterSupportPoints(m, pts, 2, 0.1f);
    ASSERT_EQ(clusters.size(), 2u);
    EXPECT_EQ(clusters[0], (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(clusters[1], (std::vector<int>{3}));
}

TEST(SimpleClusterSupportPillars, RootTakesAtMostMaxMembers) {
    Mesh m = Cube({0, 0, 0}, {20, 20, 10});
    std::vector<Vertex> at = {{10, 10, 5}, {10.5f, 10, 5}, {10, 10.5f, 5}, {9.6f, 10, 5}, {18, 18, 5}};
    std::vector<int> ids = {0, 1, 2, 3, 4};
    // The first four positions lie within 1 of each other, so the predicate accepts any pair of
    // them; the limit of 3 forces one into another cluster, and the total of 5 shows that no id is
    // dropped.
    auto clusters = SimpleClusterSupportPillars(
        m, ids, [&](int i) { return at[i]; }, [&](int q, int p) { return at[q].Distance2D(at[p]) < 2; }, 3);
    std::size_t biggest = 0, total = 0;
    for (auto& c : clusters) {
        biggest = std::max(biggest, c.size());
        total += c.size();
    }
    EXPECT_EQ(biggest, 3u);
    EXPECT_EQ(total, 5u);
    EXPECT_EQ(clusters[0].front(), 0);
}

TEST(Nearest, OrdersByDistance) {
    std::vector<Vertex> pts = {{5, 0, 0}, {1, 0, 0}, {3, 0, 0}, {-2, 0, 0}};
    // The distances are 5, 1, 3 and 2, so the indices come out as 1, 3, 2. Asking for more points
    // than there are returns them all.
    EXPECT_EQ(Nearest(pts, 3, 0, 0, 0), (std::vector<int>{1, 3, 2}));
    EXPECT_EQ(Nearest(pts, 9, 0, 0, 0).size(), 4u);
}

}  // namespace
}  // namespace stiltwork::supports
