#pragma once
// Small geometric helpers shared by mesh operations: placing a mesh by a matrix, building a
// welded mesh from corners, plate-plane polygon tests, spherical directions, quaternions, a
// cylinder test and a k-smallest selection. None keeps state.
#include <array>
#include <cstdint>
#include <map>
#include <span>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "geometry/matrix.hpp"
#include "geometry/mesh.hpp"

namespace stiltwork::geometry::manipulate {

// The placement matrix as the interface sends it: keys "x00" … "x33", "xrc" row r, column c.
using Matrix4 = Matrix;
Matrix4 Matrix4FromJson(const nlohmann::json& j);
nlohmann::json Matrix4ToJson(const Matrix4& m);

// Quaternion w, x, y, z.
using Quaternion = std::array<double, 4>;

// Transforms every vertex once (shared vertices included), restores lowest-corner-first order
// and recomputes the bounds.
void Apply(Mesh& mesh, const Matrix4& matrix);
// Every three corners form a triangle (a trailing remainder is ignored); welded.
Mesh MeshFromVertices(std::span<const Vertex> corners);
Mesh D3ToMesh(std::span<const std::array<double, 3>> points,
              std::span<const std::vector<std::array<std::uint32_t, 3>>> faceLists);

bool InPolygon(std::span<const Vertex> polygon, float x, float y);
Vertex Centroid(std::span<const Vertex> polygon);
// Scales X and Y about the centroid, in place.
std::vector<Vertex>& Scale(std::vector<Vertex>& polygon, float f);
std::pair<float, float> RotateVec(float angle, float x, float y);
std::pair<float, float> ToSpheric(float x, float y, float z);
Vertex FromSpheric(float theta, float phi);
Quaternion SetFrom2Vecs(Vertex from, Vertex to);
Vertex ApplyQuaternion(Vertex v, const Quaternion& q);
bool IsInCylinder(Vertex a, Vertex b, float r, Vertex q);
// Keys ordered by value, ascending for mode "min", else descending; the first k.
std::vector<int> FindKSorted(const std::map<int, float>& values, std::string_view mode, std::size_t k);

}  // namespace stiltwork::geometry::manipulate
