/*
 * Composes 4x4 transforms and applies them to points, directions and boxes. The free functions
 * build one elementary matrix; the members of the same names multiply it onto the left of the
 * current matrix through Mul. RotateTo relies on Rotate and Perspective on Frustum, so a changed
 * sign or layout there carries over to them.
 */
#include "geometry/matrix.hpp"

#include <cmath>
#include <numbers>

namespace stiltwork::geometry {

// The product is this·b: b acts on a vector first, this second. Writing into a separate m keeps
// m.Mul(m) correct.
Matrix Matrix::Mul(const Matrix& b) const {
    const Matrix& a = *this;
    Matrix m;
    m.X00 = a.X00 * b.X00 + a.X01 * b.X10 + a.X02 * b.X20 + a.X03 * b.X30;
    m.X10 = a.X10 * b.X00 + a.X11 * b.X10 + a.X12 * b.X20 + a.X13 * b.X30;
    m.X20 = a.X20 * b.X00 + a.X21 * b.X10 + a.X22 * b.X20 + a.X23 * b.X30;
    m.X30 = a.X30 * b.X00 + a.X31 * b.X10 + a.X32 * b.X20 + a.X33 * b.X30;
    m.X01 = a.X00 * b.X01 + a.X01 * b.X11 + a.X02 * b.X21 + a.X03 * b.X31;
    m.X11 = a.X10 * b.X01 + a.X11 * b.X11 + a.X12 * b.X21 + a.X13 * b.X31;
    m.X21 = a.X20 * b.X01 + a.X21 * b.X11 + a.X22 * b.X21 + a.X23 * b.X31;
    m.X31 = a.X30 * b.X01 + a.X31 * b.X11 + a.X32 * b.X21 + a.X33 * b.X31;
    m.X02 = a.X00 * b.X02 + a.X01 * b.X12 + a.X02 * b.X22 + a.X03 * b.X32;
    m.X12 = a.X10 * b.X02 + a.X11 * b.X12 + a.X12 * b.X22 + a.X13 * b.X32;
    m.X22 = a.X20 * b.X02 + a.X21 * b.X12 + a.X22 * b.X22 + a.X23 * b.X32;
    m.X32 = a.X30 * b.X02 + a.X31 * b.X12 + a.X32 * b.X22 + a.X33 * b.X32;
    m.X03 = a.X00 * b.X03 + a.X01 * b.X13 + a.X02 * b.X23 + a.X03 * b.X33;
    m.X13 = a.X10 * b.X03 + a.X11 * b.X13 + a.X12 * b.X23 + a.X13 * b.X33;
    m.X23 = a.X20 * b.X03 + a.X21 * b.X13 + a.X22 * b.X23 + a.X23 * b.X33;
    m.X33 = a.X30 * b.X03 + a.X31 * b.X13 + a.X32 * b.X23 + a.X33 * b.X33;
    return m;
}

// Takes w as 1 and leaves out the bottom row, so a projected point needs MulPositionW instead.
Vertex Matrix::MulPosition(Vertex p) const {
    return {X00 * p.X + X01 * p.Y + X02 * p.Z + X03, X10 * p.X + X11 * p.Y + X12 * p.Z + X13,
            X20 * p.X + X21 * p.Y + X22 * p.Z + X23};
}

// Returns w undivided; the perspective divide is left to the caller.
VectorW Matrix::MulPositionW(VectorW p) const {
    return {X00 * p.X + X01 * p.Y + X02 * p.Z + X03 * p.W, X10 * p.X + X11 * p.Y + X12 * p.Z + X13 * p.W,
            X20 * p.X + X21 * p.Y + X22 * p.Z + X23 * p.W, X30 * p.X + X31 * p.Y + X32 * p.Z + X33 * p.W};
}

// Column 3 is left out because a translation does not move a direction.
Vertex Matrix::MulDirection(Vertex d) const {
    return Vertex{X00 * d.X + X01 * d.Y + X02 * d.Z, X10 * d.X + X11 * d.Y + X12 * d.Z,
                  X20 * d.X + X21 * d.Y + X22 * d.Z}
        .Normalize();
}

// Each output axis is a sum of one term per input axis plus the translation; the extremes of
// the sum come from the extremes of each term.
Box Matrix::MulBox(const Box& box) const {
    // A negative entry swaps the ends of a term: with X00 = −2 and box X from 1 to 3, xa.X is −2
    // and xb.X is −6, so lo takes −6 and hi −2.
    Vertex r{X00, X10, X20}, u{X01, X11, X21}, b{X02, X12, X22}, t{X03, X13, X23};
    Vertex xa = r.MulScalar(box.Min.X), xb = r.MulScalar(box.Max.X);
    Vertex ya = u.MulScalar(box.Min.Y), yb = u.MulScalar(box.Max.Y);
    Vertex za = b.MulScalar(box.Min.Z), zb = b.MulScalar(box.Max.Z);
    Vertex lo = xa.Min(xb).Add(ya.Min(yb)).Add(za.Min(zb)).Add(t);
    Vertex hi = xa.Max(xb).Add(ya.Max(yb)).Add(za.Max(zb)).Add(t);
    return {lo, hi};
}

// The geometry:: prefix is needed: inside the class the member name hides the free function.
Matrix Matrix::Translate(Vertex v) const { return geometry::Translate(v).Mul(*this); }
Matrix Matrix::Scale(Vertex v) const { return geometry::Scale(v).Mul(*this); }
Matrix Matrix::Rotate(Vertex axis, float angle) const { return geometry::Rotate(axis, angle).Mul(*this); }
Matrix Matrix::RotateTo(Vertex a, Vertex b, float eps) const { return geometry::RotateTo(a, b, eps).Mul(*this); }
Matrix Matrix::Perspective(float fovy, float aspect, float near, float far) const {
    return geometry::Perspective(fovy, aspect, near, far).Mul(*this);
}

Matrix Translate(Vertex v) { return {1, 0, 0, v.X, 0, 1, 0, v.Y, 0, 0, 1, v.Z, 0, 0, 0, 1}; }

Matrix Scale(Vertex v) { return {v.X, 0, 0, 0, 0, v.Y, 0, 0, 0, 0, v.Z, 0, 0, 0, 0, 1}; }

Matrix Rotate(Vertex axis, float a) {
    Vertex v = axis.Normalize();
    float s = std::sin(a), c = std::cos(a), t = 1 - c;
    float x = v.X, y = v.Y, z = v.Z;
    // For axis +Z and a = π/2, s = 1, c = 0 and t = 1, so the top rows start 0, 1 and −1, 0: +X
    // lands on −Y.
    return {t * x * x + c,
            t * x * y + s * z,
            t * x * z - s * y,
            0,
            t * x * y - s * z,
            t * y * y + c,
            t * y * z + s * x,
            0,
            t * x * z + s * y,
            t * y * z - s * x,
            t * z * z + c,
            0,
            0,
            0,
            0,
            1};
}

Matrix RotateTo(Vertex a, Vertex b, float eps) {
    float d = a.Dot(b);
    // Parallel or opposite directions have a cross product near zero and so no usable axis; they
    // are settled before the general case.
    if (std::fabs(d - 1) <= eps) return Identity;
    if (std::fabs(d + 1) <= eps) return Rotate(a.Perpendicular(), std::numbers::pi_v<float>);
    // This equals acos(d).
    float angle = std::numbers::pi_v<float> / 2 - std::asin(d);
    // The axis is b×a, not a×b, to match the clockwise Rotate: for a = +X and b = +Y it is −Z, and
    // a quarter turn about that takes +X to +Y.
    return Rotate(b.Cross(a).Normalize(), angle);
}

// Puts −z into w, so after the divide z = −n maps to −1 and z = −f to 1. With n = 1 and f = 3 the
// third row ends −2, −3: z = −3 gives 3 over w = 3. Each pair of opposite planes must differ, or a
// divisor is zero.
Matrix Frustum(float l, float r, float b, float t, float n, float f) {
    float t1 = 2 * n, t2 = r - l, t3 = t - b, t4 = f - n;
    return {t1 / t2,
            0,
            (r + l) / t2,
            0,  //
            0,
            t1 / t3,
            (t + b) / t3,
            0,  //
            0,
            0,
            (-f - n) / t4,
            (-t1 * f) / t4,  //
            0,
            0,
            -1,
            0};
}

Matrix Perspective(float fovy, float aspect, float near, float far) {
    float ymax = near * std::tan(fovy * std::numbers::pi_v<float> / 180);
    float xmax = ymax * aspect;
    return Frustum(-xmax, xmax, -ymax, ymax, near, far);
}

// The rows are the camera axes and the last column moves eye to the origin, with the view looking
// down −Z. Eye must differ from center, and up must not be parallel to the line between them, or
// an axis has no direction.
Matrix LookAt(Vertex eye, Vertex center, Vertex up) {
    Vertex z = eye.Sub(center).Normalize();
    Vertex x = up.Cross(z).Normalize();
    Vertex y = z.Cross(x);
    return {x.X, x.Y, x.Z, -x.Dot(eye), y.X, y.Y, y.Z, -y.Dot(eye), z.X, z.Y, z.Z, -z.Dot(eye), 0, 0, 0, 1};
}

}  // namespace stiltwork::geometry
