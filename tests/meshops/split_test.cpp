/*
 * Checks that splitting a mesh gives one mesh for each separate body, leaves out a lone facet, and
 * returns a one-body mesh together with an error text, so callers get both.
 */
#include "meshops/split.hpp"

#include <gtest/gtest.h>

#include "meshops/shapes.hpp"

namespace stiltwork::meshops {
namespace {

using geometry::testing::GridBox;
using testing::AddFacet;
using testing::Append;

TEST(Split, SeparatesPiecesDropsSpecksAndLeavesOnePieceAlone) {
    geometry::Mesh m = GridBox(2);
    Append(m, GridBox(2, {20, 0, 0}, {30, 10, 10}));
    m.V.insert(m.V.end(), {{50, 0, 0}, {51, 0, 0}, {50, 1, 0}});  // a speck of one facet
    // The three vertices were just appended, so they are the last three indices and no other facet
    // shares them.
    AddFacet(m, m.VertexCount() - 3, m.VertexCount() - 2, m.VertexCount() - 1);
    Pieces p = Split(m);
    EXPECT_TRUE(p.error.empty());
    ASSERT_EQ(p.meshes.size(), 2u);
    for (const auto& piece : p.meshes) {
        EXPECT_EQ(piece.Count(), GridBox(2).Count());
        EXPECT_EQ(piece.VertexCount(), GridBox(2).VertexCount());  // welded again
    }

    Pieces one = Split(GridBox(2));
    EXPECT_EQ(one.error, kSameAsInput);
    ASSERT_EQ(one.meshes.size(), 1u);
    EXPECT_EQ(one.meshes[0].Count(), GridBox(2).Count());
}

}  // namespace
}  // namespace stiltwork::meshops
