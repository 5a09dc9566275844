#pragma once
// The float32 bounds of the whole program. An empty box starts at the largest float32 for each
// minimum and its negative for each maximum, so the first Update sets it.
#include <cstdint>
#include <limits>
#include <string_view>
#include <utility>

#include "geometry/vertex.hpp"

namespace stiltwork::geometry {

inline constexpr float MaxFloat32 = std::numeric_limits<float>::max();

struct Boundaries {
    float XMin = MaxFloat32, XMax = -MaxFloat32;
    float YMin = MaxFloat32, YMax = -MaxFloat32;
    float ZMin = MaxFloat32, ZMax = -MaxFloat32;

    Boundaries() = default;
    Boundaries(float xmin, float xmax, float ymin, float ymax, float zmin, float zmax)
        : XMin(xmin), XMax(xmax), YMin(ymin), YMax(ymax), ZMin(zmin), ZMax(zmax) {}

    void Update(float x, float y, float z);
    void Update(Vertex v) { Update(v.X, v.Y, v.Z); }
    // Decimal strings; one that does not parse counts as 0.
    void UpdateFromString(std::string_view x, std::string_view y, std::string_view z);
    void Merge(const Boundaries& other);
    void Move(Vertex v);
    Boundaries& Enlarge(float d);
    Boundaries Clone() const { return *this; }

    Vertex Size() const { return {XMax - XMin, YMax - YMin, ZMax - ZMin}; }
    std::pair<float, float> Size2D() const { return {XMax - XMin, YMax - YMin}; }
    float LengthX() const { return XMax - XMin; }
    float LengthY() const { return YMax - YMin; }
    float LengthZ() const { return ZMax - ZMin; }
    float LongestAxis() const;
    float ShortestAxis() const;
    float Volume() const { return LengthX() * LengthY() * LengthZ(); }
    Vertex Center() const { return {(XMin + XMax) * 0.5f, (YMin + YMax) * 0.5f, (ZMin + ZMax) * 0.5f}; }

    bool HasIntersect(const Boundaries& o) const { return IsBox2DIntersect(o) && IsBox1DIntersect(o); }
    bool IsBox2DIntersect(const Boundaries& o) const {
        return !(XMin > o.XMax || XMax < o.XMin || YMin > o.YMax || YMax < o.YMin);
    }
    bool IsBox1DIntersect(const Boundaries& o) const { return !(ZMin > o.ZMax || ZMax < o.ZMin); }
    // False when, on some axis, one box's minimum lies more than d beyond the other's maximum.
    bool IsCloserThan(const Boundaries& o, float d) const;
    bool IsVertexInside(Vertex v) const { return IsInBox(v.X, v.Y, v.Z); }
    bool IsInBox(float x, float y, float z) const {
        return x >= XMin && x <= XMax && y >= YMin && y <= YMax && z >= ZMin && z <= ZMax;
    }
    bool IsVertexInside2D(Vertex v) const { return v.X >= XMin && v.X <= XMax && v.Y >= YMin && v.Y <= YMax; }
    // This box lies inside or on b in X and Y.
    bool IsIn2DBox(const Boundaries& b) const {
        return XMin >= b.XMin && XMax <= b.XMax && YMin >= b.YMin && YMax <= b.YMax;
    }

    // Canvas placement offsets in pixels for the centring mode (0 centred box, 1 relative to the
    // screen centre, 2 from the bottom-left corner), pixel sizes in mm, image height and width,
    // and the rotation flag.
    std::pair<float, float> OffsetCalc(std::uint8_t mode, double xPixel, double yPixel, int height, int width,
                                       std::uint8_t rotate) const;
    std::pair<float, float> OffsetCalc3D(std::uint8_t mode, double xPixel, double yPixel, int height, int width,
                                         std::uint8_t rotate) const;

    bool operator==(const Boundaries&) const = default;
};

struct Boundary2D {
    float XMin = MaxFloat32, XMax = -MaxFloat32;
    float YMin = MaxFloat32, YMax = -MaxFloat32;

    void Update(float x, float y) {
        if (x < XMin) XMin = x;
        if (x > XMax) XMax = x;
        if (y < YMin) YMin = y;
        if (y > YMax) YMax = y;
    }
    bool HasIntersect(const Boundary2D& o) const {
        return !(XMin > o.XMax || XMax < o.XMin || YMin > o.YMax || YMax < o.YMin);
    }

    bool operator==(const Boundary2D&) const = default;
};

}  // namespace stiltwork::geometry
