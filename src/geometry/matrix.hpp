#pragma once
// 4x4 float32 transform, row-major fields (Xrc is row r, column c), acting on column vectors:
// the transformed point is M·(x, y, z, 1). Builders return E·this, so a chain
// m.Translate(a).Rotate(b, c) applies the translation first.
#include "geometry/box.hpp"
#include "geometry/vertex.hpp"

namespace stiltwork::geometry {

struct Matrix {
    float X00 = 0, X01 = 0, X02 = 0, X03 = 0;
    float X10 = 0, X11 = 0, X12 = 0, X13 = 0;
    float X20 = 0, X21 = 0, X22 = 0, X23 = 0;
    float X30 = 0, X31 = 0, X32 = 0, X33 = 0;

    Matrix Mul(const Matrix& b) const;
    Vertex MulPosition(Vertex p) const;
    VectorW MulPositionW(VectorW p) const;
    // Upper 3x3 applied, then normalised.
    Vertex MulDirection(Vertex d) const;
    // The box that bounds the transformed box.
    Box MulBox(const Box& b) const;

    Matrix Translate(Vertex v) const;
    Matrix Scale(Vertex v) const;
    Matrix Rotate(Vertex axis, float angle) const;
    Matrix RotateTo(Vertex a, Vertex b, float eps) const;
    Matrix Perspective(float fovy, float aspect, float near, float far) const;

    bool operator==(const Matrix&) const = default;
};

inline constexpr Matrix Identity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

Matrix Translate(Vertex v);
Matrix Scale(Vertex v);
// Rotation by angle (radians) about the axis (normalised first). Looking down the axis the turn
// is clockwise: Rotate(+Z, π/2) takes +X to −Y. RotateTo relies on this sense.
Matrix Rotate(Vertex axis, float angle);
// Turns unit direction a onto unit direction b.
Matrix RotateTo(Vertex a, Vertex b, float eps);
Matrix Frustum(float l, float r, float b, float t, float n, float f);
// fovy in degrees.
Matrix Perspective(float fovy, float aspect, float near, float far);
Matrix LookAt(Vertex eye, Vertex center, Vertex up);

}  // namespace stiltwork::geometry
