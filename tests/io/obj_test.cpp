/*
 * Checks the OBJ reader by parsing short texts from memory and one file through LoadType. Each
 * text lists vertices first and then faces, and the tests look at the triangles, welded vertices
 * and bounds that come out. Unusable lines are expected to be skipped without an error.
 */
#include "io/obj.hpp"

#include <gtest/gtest.h>

#include "io/load_type.hpp"
#include "support/paths.hpp"

namespace stiltwork::io {
namespace {

using namespace stiltwork::testing;

obj::OBJ ParseText(const std::string& text) {
    BufferedReader r(MemorySource(text));
    return obj::Parse(r, std::int64_t(text.size()), "model.obj");
}

// Four corners numbered 1 to 4 in order, so with nothing after them -1 means (0, 1, 0) and -4
// means the origin.
const std::string kSquare = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n";

TEST(Obj, FaceLines) {
    struct Case {
        const char* what;
        std::string faces;
        std::uint32_t triangles;
    } cases[] = {
        {"plain", "f 1 2 3\n", 1},
        {"with texture and normal references", "f 1/1/1 2/2/2 3/3/3\nf 1//4 3//4 4//4\n", 2},
        {"a quad is fanned into two triangles", "f 1 2 3 4\n", 2},
        {"negative references count back from the latest vertex", "f -4 -3 -2\nf -4 -2 -1\n", 2},
        {"vertex 0 and references outside the list are skipped", "f 0 1 2\nf -5 1 2\nf 2 3 5\nf 1 2 3\n", 1},
        {"too short or not a number", "f 1 2\nf\nf a b c\nf 1.5 2 3\n\n", 0},
        {"normal, texture and parameter lines are ignored", "vn 0 0 1\nvn 0 1\nvt 0.5 0.5\nvp 1 2 3\nf 1 2 3\n", 1},
        {"other four-field lines are ignored", "g a b c\nusemtl x y z\nf 1 2 3\n", 1},
    };
    for (const auto& c : cases) {
        // The extra line feed closes the last face line, since a line without one is not read.
        auto mesh = ParseText(kSquare + c.faces + "\n");
        EXPECT_EQ(mesh.Count(), c.triangles) << c.what;
        // An empty Sort shows that the parser has finalized the mesh and dropped its welding map.
        EXPECT_FALSE(mesh.Sort.has_value()) << c.what;
    }

    auto slashed = ParseText(kSquare + "f 1/1/1 2/2/2 3/3/3\n");
    auto plain = ParseText(kSquare + "f 1 2 3\n");
    ASSERT_EQ(slashed.Count(), 1u);
    // Equal corner tuples show that the parts after the slashes do not affect which vertices are
    // picked.
    EXPECT_EQ(slashed.Tri(0), plain.Tri(0));
}

TEST(Obj, VerticesWeldAndBound) {
    // A face before its vertices is skipped; a W component is ignored; a bad number is 0; the
    // last line has no line feed and is not read.
    auto mesh = ParseText("f 1 2 3\nv 0 0 5 1.0\nv 2 0 z\nv 2 2 5\nv 0 2 5\nv 0 0 5\nf 1 2 3\nf 5 3 4\nv 9 9 9");
    ASSERT_EQ(mesh.Count(), 2u);
    EXPECT_EQ(mesh.VertexCount(), 4u);  // vertex 5 repeats vertex 1
    auto [p1, p2, p3] = mesh.Tri(0);
    EXPECT_EQ(p1.X, 2.f);  // (2, 0, 0) is the lowest corner and comes first
    EXPECT_EQ(p1.Z, 0.f);
    // The upper bounds of 2 also confirm that the unterminated vertex at 9 was dropped.
    EXPECT_EQ(mesh.Bounds(), geometry::Boundaries(0, 2, 0, 2, 0, 5));
}

TEST(Obj, LoadTypeReadsAFile) {
    TempDir dir;
    WriteFile(dir / "square.obj", kSquare + "f 1 2 3\nf 1 3 4\n");
    auto mesh = LoadType((dir / "square.obj").string(), "obj");
    EXPECT_EQ(mesh.Count(), 2u);
    // Both faces share the diagonal from 1 to 3, so six references lead to four vertices.
    EXPECT_EQ(mesh.VertexCount(), 4u);
}

}  // namespace
}  // namespace stiltwork::io
