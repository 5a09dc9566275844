/*
 * Checks the matrix, quaternion, polygon and selection helpers on small inputs whose answers can
 * be worked out by hand. The matrix tests copy the cube's vertices or normals, change the cube in
 * place with Apply and then compare by index, so they also rely on vertices and triangles keeping
 * their order. Results of rotations are compared within a tolerance, simple arithmetic exactly.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "geometry/manipulate.hpp"
#include "shapes.hpp"

namespace stiltwork::geometry::manipulate {
namespace {

void ExpectNear(Vertex got, Vertex want, float eps = 1e-5f) {
    EXPECT_NEAR(got.X, want.X, eps);
    EXPECT_NEAR(got.Y, want.Y, eps);
    EXPECT_NEAR(got.Z, want.Z, eps);
}

TEST(Apply, TranslatesSharedVerticesOnce) {
    Mesh cube = testing::Cube();
    Mesh before = cube;
    // Each cube corner is shared by several triangles; the translation lands once.
    Matrix4 m = Matrix4FromJson(nlohmann::json::parse(R"({"x00":1,"x11":1,"x22":1,"x33":1,"x03":0,"x13":0,"x23":5})"));
    Apply(cube, m);
    for (std::size_t i = 0; i < cube.V.size(); ++i) EXPECT_EQ(cube.V[i].Z, before.V[i].Z + 5);
    // Nothing else recomputes the bounds here, so Apply has to refresh them: the cube's 0 to 1
    // becomes 5 to 6.
    EXPECT_EQ(cube.ZMin, 5);
    EXPECT_EQ(cube.ZMax, 6);
    EXPECT_EQ(Matrix4FromJson(Matrix4ToJson(m)), m);
}

TEST(Apply, UpsideDownKeepsLowestCornerFirst) {
    Mesh cube = testing::Cube({0, 0, 0}, {1, 2, 3});
    std::vector<Vertex> normals;
    for (std::uint32_t i = 0; i < cube.Count(); ++i) normals.push_back(cube.Normal(i));
    // The half turn sends Z = 3 to -3, so a side facet's highest corner becomes its lowest and its
    // stored corners have to rotate.
    Apply(cube, Rotate({1, 0, 0}, std::numbers::pi_v<float>));
    for (std::uint32_t i = 0; i < cube.Count(); ++i) {
        auto [z1, z2, z3] = cube.TriZ(i);
        EXPECT_LE(z1, z2);
        EXPECT_LE(z1, z3);
        // A half turn about X flips Y and Z of every normal; the winding is unchanged.
        ExpectNear(cube.Normal(i), {normals[i].X, -normals[i].Y, -normals[i].Z});
    }
    EXPECT_NEAR(cube.ZMin, -3, 1e-5f);
}

TEST(Manipulate, MeshFromVerticesWelds) {
    // Seven corners make two triangles with one left over; (1,0,0) and (0,1,0) occur twice, so the
    // six used corners weld to four vertices.
    const Vertex corners[] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {5, 5, 5}};
    Mesh m = MeshFromVertices(corners);
    EXPECT_EQ(m.Count(), 2u);
    EXPECT_EQ(m.VertexCount(), 4u);
    EXPECT_EQ(m.XMax, 1);  // the trailing corner is ignored

    const std::array<double, 3> points[] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
    const std::vector<std::array<std::uint32_t, 3>> faces[] = {{{0, 1, 2}}, {{1, 3, 2}}};
    EXPECT_EQ(D3ToMesh(points, faces).VertexCount(), 4u);
}

TEST(Manipulate, Quaternions) {
    // Opposite directions have a zero cross product, which gives no turning axis, so this case
    // needs an axis chosen for it.
    Quaternion q = SetFrom2Vecs({0, 0, 1}, {0, 0, -1});
    EXPECT_EQ(q, (Quaternion{0, 0, -1, 0}));
    ExpectNear(ApplyQuaternion({1, 0, 0}, q), {-1, 0, 0});
    const std::pair<Vertex, Vertex> cases[] = {
        {{1, 0, 0}, {0, 1, 0}}, {{0, 0, 1}, {1, 1, 0}}, {{1, 2, 3}, {-3, 1, 0.5f}}, {{1, 0, 0}, {-1, 0, 0}}};
    // SetFrom2Vecs gets the vectors at their own lengths, such as (1,2,3); only the rotated vector
    // and the expected one are normalised.
    for (auto [from, to] : cases) ExpectNear(ApplyQuaternion(from.Normalize(), SetFrom2Vecs(from, to)), to.Normalize());
}

TEST(Manipulate, PlaneAndSpaceTests) {
    std::vector<Vertex> square = {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}};
    EXPECT_TRUE(InPolygon(square, 1, 1));
    EXPECT_FALSE(InPolygon(square, 3, 1));
    // Two points enclose nothing, even though (1, 0) lies on the line between them.
    EXPECT_FALSE(InPolygon(std::vector<Vertex>(square.begin(), square.begin() + 2), 1, 0));
    EXPECT_EQ(Centroid(square), (Vertex{1, 1, 0}));
    // Scaling works in place about the centroid (1, 1, 0): 1 + (0 - 1) * 2 = -1 and 1 + (2 - 1) *
    // 2 = 3.
    Scale(square, 2);
    EXPECT_EQ(square[0], (Vertex{-1, -1, 0}));
    EXPECT_EQ(square[2], (Vertex{3, 3, 0}));

    auto [x, y] = RotateVec(std::numbers::pi_v<float> / 2, 1, 0);
    EXPECT_NEAR(x, 0, 1e-6f);
    EXPECT_NEAR(y, 1, 1e-6f);
    auto [theta, phi] = ToSpheric(0, 1, 0);
    ExpectNear(FromSpheric(theta, phi), {0, 1, 0});

    Vertex a{0, 0, 0}, b{0, 0, 10};
    EXPECT_TRUE(IsInCylinder(a, b, 1, {1, 0, 0}));  // on the rim of the bottom cap
    EXPECT_TRUE(IsInCylinder(a, b, 1, {0.5f, 0.5f, 10}));
    EXPECT_FALSE(IsInCylinder(a, b, 1, {0, 0, 10.01f}));
    EXPECT_FALSE(IsInCylinder(a, b, 1, {1.1f, 0, 5}));
}

TEST(Manipulate, FindKSorted) {
    const std::map<int, float> values = {{1, 5}, {2, -1}, {3, 9}, {4, 0}};
    // The keys come back ordered by their values, here -1, 0, 5, 9 for keys 2, 4, 1, 3. An
    // unrecognised mode acts like "max", and asking for more than the map holds returns every key.
    EXPECT_EQ(FindKSorted(values, "min", 2), (std::vector<int>{2, 4}));
    EXPECT_EQ(FindKSorted(values, "max", 3), (std::vector<int>{3, 1, 4}));
    EXPECT_EQ(FindKSorted(values, "anything", 1), (std::vector<int>{3}));
    EXPECT_EQ(FindKSorted(values, "min", 10).size(), 4u);
}

}  // namespace
}  // namespace stiltwork::geometry::manipulate
