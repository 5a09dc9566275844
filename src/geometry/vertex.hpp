#pragma once
// Point and direction value types of all geometry: float32 millimetres in the printer frame
// (X and Y across the build plate, Z up from it). Every operation works in float32 so that
// results match bit for bit wherever a mesh is processed.
#include <cmath>
#include <span>
#include <vector>

namespace stiltwork::geometry {

struct Matrix;
struct VectorW;

struct Vertex {
    float X = 0, Y = 0, Z = 0;

    Vertex Add(Vertex b) const { return {X + b.X, Y + b.Y, Z + b.Z}; }
    Vertex Sub(Vertex b) const { return {X - b.X, Y - b.Y, Z - b.Z}; }
    Vertex Mul(Vertex b) const { return {X * b.X, Y * b.Y, Z * b.Z}; }
    Vertex Div(Vertex b) const { return {X / b.X, Y / b.Y, Z / b.Z}; }
    Vertex AddScalar(float s) const { return {X + s, Y + s, Z + s}; }
    Vertex SubScalar(float s) const { return {X - s, Y - s, Z - s}; }
    Vertex MulScalar(float s) const { return {X * s, Y * s, Z * s}; }
    Vertex DivScalar(float s) const { return {X / s, Y / s, Z / s}; }
    float Dot(Vertex b) const { return X * b.X + Y * b.Y + Z * b.Z; }
    Vertex Cross(Vertex b) const { return {Y * b.Z - Z * b.Y, Z * b.X - X * b.Z, X * b.Y - Y * b.X}; }
    float LengthSquared() const { return X * X + Y * Y + Z * Z; }
    float Length() const { return std::sqrt(LengthSquared()); }
    float DistanceSquared(Vertex b) const { return Sub(b).LengthSquared(); }
    float Distance(Vertex b) const { return Sub(b).Length(); }
    float Distance2D(Vertex b) const {
        float dx = X - b.X, dy = Y - b.Y;
        return std::sqrt(dx * dx + dy * dy);
    }
    // No guard: a zero vector gives non-numbers, as callers that need a guard check first.
    Vertex Normalize() const { return MulScalar(1.0f / Length()); }
    Vertex Negate() const { return {-X, -Y, -Z}; }
    Vertex Abs() const { return {std::fabs(X), std::fabs(Y), std::fabs(Z)}; }
    Vertex Min(Vertex b) const { return {std::fmin(X, b.X), std::fmin(Y, b.Y), std::fmin(Z, b.Z)}; }
    Vertex Max(Vertex b) const { return {std::fmax(X, b.X), std::fmax(Y, b.Y), std::fmax(Z, b.Z)}; }
    float MinComponent() const { return std::fmin(X, std::fmin(Y, Z)); }
    float MaxComponent() const { return std::fmax(X, std::fmax(Y, Z)); }
    Vertex Floor() const { return {std::floor(X), std::floor(Y), std::floor(Z)}; }
    Vertex Ceil() const { return {std::ceil(X), std::ceil(Y), std::ceil(Z)}; }
    Vertex Round() const { return RoundPlaces(0); }
    // Each component times 10^n, rounded half away from zero, divided by 10^n.
    Vertex RoundPlaces(int n) const {
        float s = std::pow(10.0f, float(n));
        return {std::round(X * s) / s, std::round(Y * s) / s, std::round(Z * s) / s};
    }
    // Floored modulo: the result has the sign of b.
    Vertex Mod(Vertex b) const {
        return {X - b.X * std::floor(X / b.X), Y - b.Y * std::floor(Y / b.Y), Z - b.Z * std::floor(Z / b.Z)};
    }
    Vertex Lerp(Vertex b, float t) const { return Add(b.Sub(*this).MulScalar(t)); }
    // The point at distance d from this point towards b.
    Vertex LerpDistance(Vertex b, float d) const { return Add(b.Sub(*this).Normalize().MulScalar(d)); }
    Vertex Reflect(Vertex n) const { return Sub(n.MulScalar(2 * Dot(n))); }
    Vertex Perpendicular() const {
        if (X != 0 || Y != 0) return Vertex{-Y, X, 0}.Normalize();
        if (Z != 0) return {0, 1, 0};
        return {0, 0, 0};
    }
    // Distance to the segment a-b; a zero-length segment gives the distance to a.
    float SegmentDistance(Vertex a, Vertex b) const {
        Vertex ab = b.Sub(a);
        float l2 = ab.LengthSquared();
        if (l2 == 0) return Distance(a);
        float t = Sub(a).Dot(ab) / l2;
        t = t < 0 ? 0 : (t > 1 ? 1 : t);
        return Distance(a.Add(ab.MulScalar(t)));
    }
    // Lexicographic on X, then Y, then Z.
    bool Less(Vertex b) const {
        if (X != b.X) return X < b.X;
        if (Y != b.Y) return Y < b.Y;
        return Z < b.Z;
    }
    bool IsDegenerate() const { return !std::isfinite(X) || !std::isfinite(Y) || !std::isfinite(Z); }
    bool AlmostEqual(Vertex b) const {
        return std::fabs(X - b.X) < 1e-7f && std::fabs(Y - b.Y) < 1e-7f && std::fabs(Z - b.Z) < 1e-7f;
    }
    Vertex Transform(const Matrix& m) const;
    geometry::VectorW VectorW() const;
    // Even-odd test after turning the polygon's plane (from its first three points) onto +Z.
    // The polygon is left rotated, as callers that test many points reuse it.
    bool InPolygon(std::vector<Vertex>& polygon) const;

    void AddInPlace(Vertex b) { X += b.X, Y += b.Y, Z += b.Z; }
    void SubInPlace(Vertex b) { X -= b.X, Y -= b.Y, Z -= b.Z; }
    void MulScalarInPlace(float s) { X *= s, Y *= s, Z *= s; }
    void NormalizeInPlace() { MulScalarInPlace(1.0f / Length()); }

    bool operator==(const Vertex&) const = default;
};

// A homogeneous point.
struct VectorW {
    float X = 0, Y = 0, Z = 0, W = 0;

    VectorW Add(VectorW b) const { return {X + b.X, Y + b.Y, Z + b.Z, W + b.W}; }
    VectorW Sub(VectorW b) const { return {X - b.X, Y - b.Y, Z - b.Z, W - b.W}; }
    VectorW MulScalar(float s) const { return {X * s, Y * s, Z * s, W * s}; }
    VectorW DivScalar(float s) const { return {X / s, Y / s, Z / s, W / s}; }
    float Dot(VectorW b) const { return X * b.X + Y * b.Y + Z * b.Z + W * b.W; }
    geometry::Vertex Vector() const { return {X, Y, Z}; }
    // Outside the clip volume: any of X, Y, Z beyond [-W, W].
    bool Outside() const { return X < -W || X > W || Y < -W || Y > W || Z < -W || Z > W; }

    bool operator==(const VectorW&) const = default;
};

inline VectorW Vertex::VectorW() const { return {X, Y, Z, 1}; }

// Face normal by the right-hand rule over p1, p2, p3; (0, 0, 0) for a degenerate triangle.
Vertex Normal(Vertex p1, Vertex p2, Vertex p3);
// The same without the guard: a degenerate triangle gives non-numbers.
Vertex NormalCalc(Vertex p1, Vertex p2, Vertex p3);
float Area(Vertex p1, Vertex p2, Vertex p3);

// The unit normal of the plane through the first three points.
Vertex FindPlaneFromPoints(std::span<const Vertex> points);
// Rotates points so that direction n becomes +Z.
std::vector<Vertex> RotateVertices(std::span<const Vertex> points, Vertex n);
void RotateVerticesInPlace(std::span<Vertex> points, Vertex n);

}  // namespace stiltwork::geometry
