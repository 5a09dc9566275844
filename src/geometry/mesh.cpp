/*
 * Keeps a triangle list and its bounds together. Vertex changes happen in the Tris half and must
 * be matched in the Boundaries half: by a full scan in CalcBoundaries, by a shift in ApplyMinZ, or
 * by widening in the merges. The box queries read triangles without touching the mesh's own
 * bounds.
 */
#include "geometry/mesh.hpp"

#include "geometry/packed_mesh.hpp"

namespace stiltwork::geometry {

Mesh Mesh::New() { return Mesh(Tris::New()); }

void Mesh::CalcBoundaries() {
    // Starts from a fresh box, because widening the old bounds could never shrink them.
    Boundaries box;
    for (const geometry::Vertex& v : V) box.Update(v);
    Bounds() = box;
}

void Mesh::UpdateBoundaries(geometry::Vertex p1, geometry::Vertex p2, geometry::Vertex p3) {
    Update(p1), Update(p2), Update(p3);
}

void Mesh::ApplyMinZ(float z) {
    // Taken before ZMin changes. With ZMin 2, ZMax 7 and z 0, dz is -2 and the bounds become 0 and
    // 5.
    float dz = z - ZMin;
    ModifyZ(dz);
    ZMin += dz;
    ZMax += dz;
}

geometry::Vertex Mesh::CalcCenter() {
    CalcBoundaries();
    return Center();
}

void Mesh::Merge(const Mesh& other) {
    Boundaries box = other.Bounds();
    Tris::Merge(other);
    // No vertex is rescanned, so bounds that were out of date in either mesh stay so in the
    // result.
    Boundaries::Merge(box);
}

void Mesh::MergeNoSort(const Mesh& other) {
    Boundaries box = other.Bounds();
    Tris::MergeNoSort(other);
    Boundaries::Merge(box);
}

void Mesh::MergeWithBoundaries(const Mesh& other) { MergeNoSort(other); }

Mesh Mesh::Clone() const {
    Mesh copy = *this;
    copy.Sort.reset();
    return copy;
}

Boundaries Mesh::TriBox(std::uint32_t i) const {
    Boundaries box;
    TriBoxInPlace(box, i);
    return box;
}

void Mesh::TriBoxInPlace(Boundaries& box, std::uint32_t i) const {
    auto [p1, p2, p3] = Tri(i);
    // Replaces the box instead of widening it, so one box can be reused from triangle to triangle.
    box = NewBox(p1, p2, p3);
}

Boundary2D Mesh::Tri2DBox(std::uint32_t i) const {
    Boundary2D box;
    Tri2DBoxInPlace(box, i);
    return box;
}

void Mesh::Tri2DBoxInPlace(Boundary2D& box, std::uint32_t i) const {
    auto [p1, p2, p3] = Tri(i);
    box = New2DBox(p1, p2, p3);
}

Boundaries Mesh::TrisBBox(std::span<const std::uint32_t> ids) const {
    Boundaries box;
    for (std::uint32_t id : ids) {
        auto [p1, p2, p3] = Tri(id);
        box.Update(p1), box.Update(p2), box.Update(p3);
    }
    return box;
}

Mesh TriToMesh(Tris tris) {
    Mesh m(std::move(tris));
    m.CalcBoundaries();
    return m;
}

Mesh ParseMesh(std::string_view bytes) { return TriToMesh(BufferParse(bytes)); }

Mesh Merge(std::span<const Mesh> meshes) {
    Mesh out = Mesh::New();
    for (const Mesh& m : meshes) out.Merge(m);
    return out;
}

Boundaries NewBox(Vertex p1, Vertex p2, Vertex p3) {
    Boundaries box;
    box.Update(p1), box.Update(p2), box.Update(p3);
    return box;
}

Boundary2D New2DBox(Vertex p1, Vertex p2, Vertex p3) {
    Boundary2D box;
    box.Update(p1.X, p1.Y), box.Update(p2.X, p2.Y), box.Update(p3.X, p3.Y);
    return box;
}

}  // namespace stiltwork::geometry
