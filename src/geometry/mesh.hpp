#pragma once
// A Tris with its bounds: the unit that handlers pass to mesh operations. Every operation of
// Tris and of Boundaries is available on a Mesh directly. Tris edits do not keep the bounds up to
// date: operations that move vertices either update them (ApplyMinZ) or the caller calls
// CalcBoundaries.
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "geometry/boundaries.hpp"
#include "geometry/tris.hpp"

namespace stiltwork::geometry {

class Mesh : public Tris, public Boundaries {
  public:
    Mesh() = default;
    explicit Mesh(Tris tris) : Tris(std::move(tris)) {}

    // An empty mesh ready for building.
    static Mesh New();

    Boundaries& Bounds() { return *this; }
    const Boundaries& Bounds() const { return *this; }
    Tris& AsTris() { return *this; }
    const Tris& AsTris() const { return *this; }

    // Fresh bounds over every vertex, used or not.
    void CalcBoundaries();
    void UpdateBoundaries(geometry::Vertex p1, geometry::Vertex p2, geometry::Vertex p3);
    // Moves the mesh vertically so its lowest point is at z (relies on current bounds).
    void ApplyMinZ(float z);
    geometry::Vertex CalcCenter();

    // Appends other (re-sorted by Z) and widens the bounds by other's bounds.
    void Merge(const Mesh& other);
    void MergeNoSort(const Mesh& other);
    void MergeWithBoundaries(const Mesh& other);
    // A deep copy with no de-duplication map.
    Mesh Clone() const;

    Boundaries TriBox(std::uint32_t i) const;
    void TriBoxInPlace(Boundaries& box, std::uint32_t i) const;
    Boundary2D Tri2DBox(std::uint32_t i) const;
    void Tri2DBoxInPlace(Boundary2D& box, std::uint32_t i) const;
    // The bounds of the listed triangles; the empty box for an empty list.
    Boundaries TrisBBox(std::span<const std::uint32_t> ids) const;
};

// Wraps tris and computes its bounds.
Mesh TriToMesh(Tris tris);
// Reads a raw packed mesh (normalised as BufferParse does) with its bounds.
Mesh ParseMesh(std::string_view bytes);
// A new mesh into which each mesh is merged in list order.
Mesh Merge(std::span<const Mesh> meshes);

Boundaries NewBox(Vertex p1, Vertex p2, Vertex p3);
Boundary2D New2DBox(Vertex p1, Vertex p2, Vertex p3);

}  // namespace stiltwork::geometry
