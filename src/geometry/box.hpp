#pragma once
// Axis-aligned box of two corners. The all-zero box counts as "nothing yet" when extending, so
// a default box can collect the bounds of a set of boxes.
#include "geometry/vertex.hpp"

namespace stiltwork::geometry {

struct Matrix;

struct Box {
    Vertex Min, Max;

    Vertex Size() const { return Max.Sub(Min); }
    Vertex Center() const { return Min.Add(Size().MulScalar(0.5f)); }
    // Min + a·Size, component-wise: a = (0.5, 0.5, 0) is the centre of the bottom face.
    Vertex Anchor(Vertex a) const { return Min.Add(a.Mul(Size())); }
    float Volume() const {
        Vertex s = Size();
        return s.X * s.Y * s.Z;
    }
    Box Offset(float d) const { return {Min.SubScalar(d), Max.AddScalar(d)}; }
    Box Translate(Vertex v) const { return {Min.Add(v), Max.Add(v)}; }
    // Inclusive on every face.
    bool Contains(Vertex p) const {
        return p.X >= Min.X && p.X <= Max.X && p.Y >= Min.Y && p.Y <= Max.Y && p.Z >= Min.Z && p.Z <= Max.Z;
    }
    bool ContainsBox(const Box& b) const { return Contains(b.Min) && Contains(b.Max); }
    // Inclusive: touching boxes intersect.
    bool Intersects(const Box& b) const {
        return !(Min.X > b.Max.X || Max.X < b.Min.X || Min.Y > b.Max.Y || Max.Y < b.Min.Y || Min.Z > b.Max.Z ||
                 Max.Z < b.Min.Z);
    }
    // The overlap, or the all-zero box when the boxes do not overlap.
    Box Intersection(const Box& b) const;
    // Component-wise union; an all-zero receiver yields b.
    Box Extend(const Box& b) const;
    bool IsZero() const { return Min == Vertex{} && Max == Vertex{}; }
    Box Transform(const Matrix& m) const;

    bool operator==(const Box&) const = default;
};

}  // namespace stiltwork::geometry
