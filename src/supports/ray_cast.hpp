#pragma once
// Segment casts against the triangles of a mesh. One RayCast is reused for many casts: each cast
// replaces the ray and empties the hit list, so the list's memory is allocated once.
#include <cstdint>
#include <span>
#include <vector>

#include "supports/hit.hpp"

namespace stiltwork::supports {

struct Ray {
    Vertex Origin;
    Vertex Direction;  // unit length
    float Distance = 0;

    // Throws Error "ray direction arrow must have a valid length" for a zero or non-finite
    // direction.
    static Ray Make(Vertex origin, Vertex direction, float distance);
    // The distance along the ray of p's projection.
    float Project(Vertex p) const { return p.Sub(Origin).Dot(Direction); }
};

// One-sided segment-triangle test: the segment from p along unit d for length l against the
// front side of (a, b, c). On a hit, *fraction is the hit's position along the segment (0..1).
bool SegmentHitsTriangle(Vertex p, Vertex d, float l, Vertex a, Vertex b, Vertex c, float* fraction);

class RayCast {
  public:
    explicit RayCast(const Mesh& mesh, int face = FaceFront) : m_(&mesh), f_(face) {}

    void SetFace(int face) { f_ = face; }
    int GetFace() const { return f_; }
    const Mesh& GetMesh() const { return *m_; }
    const Ray& GetRay() const { return r_; }

    // Every triangle of the mesh; the hits sorted by ascending distance.
    const std::vector<Hit>& Cast(Vertex origin, Vertex direction, float distance);
    // Only the listed triangles; true when anything was hit. Hits() holds them, nearest first.
    bool FastCastHit(Vertex origin, Vertex direction, float distance, std::span<const std::uint32_t> triangles);
    // The listed triangles in order; true at the first hit, without a hit list.
    bool DoesIntersect(Vertex origin, Vertex direction, float distance, std::span<const std::uint32_t> triangles);

    const std::vector<Hit>& Hits() const { return hits_; }

  private:
    bool TestTriangle(std::uint32_t i, bool record);
    void SortHits();

    const Mesh* m_;
    Ray r_;
    std::vector<Hit> hits_;
    int f_;
};

}  // namespace stiltwork::supports
