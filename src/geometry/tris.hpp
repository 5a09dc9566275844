#pragma once
// The indexed triangle buffer every mesh operation takes and returns: three uint32 indices per
// triangle into a list of vertices. Building goes through AddVertex, which welds corners closer
// than the 1e-5 mm quantum so that triangles that meet share indices (adjacency and slicing
// depend on that), and rotates every triangle so its lowest corner comes first (slicing and
// supports read corner 0 as the bottom of the triangle).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "geometry/packed_reader.hpp"
#include "geometry/point.hpp"
#include "geometry/vertex.hpp"
#include "geometry/weld_map.hpp"

namespace stiltwork::geometry {

// Key of AddVertex: trunc((c + 1e-6) * 100000) per coordinate, in float32. Returns false when
// a coordinate does not fit the key (non-numbers, beyond about ±21 m): such vertices are not
// welded rather than all sharing one key.
bool QuantiseVertex(Vertex v, WeldKey& key);

// Inside a class derived from Tris the member function Vertex(i, k) hides the type: write
// geometry::Vertex there.
class Tris {
  public:
    std::vector<std::uint32_t> T;  // three indices per triangle
    std::vector<geometry::Vertex> V;
    std::optional<WeldMap> Sort;  // present while building, dropped by Finalized
    std::uint32_t vCount = 0;     // vertices added through AddVertex

    // An empty mesh ready for building (with a de-duplication map).
    static Tris New();

    // --- building ---
    // Prepares n triangle slots for AddTri and an estimated vertex list and map.
    void Allocate(std::uint32_t n);
    // Like Allocate, but both lists only get room and stay empty: a reader that fills triangles
    // in order sizes T piece by piece while each piece is in cache, and vertices are appended
    // as they are welded. The finished mesh is the same; nothing is zeroed in a cold pass.
    void Reserve(std::uint32_t n);
    std::uint32_t AddVertex(geometry::Vertex v);
    std::uint32_t AddVertex(float x, float y, float z) { return AddVertex({x, y, z}); }
    // Writes triangle i (a prepared slot), lowest corner first.
    void AddTri(std::uint32_t i, geometry::Vertex p1, geometry::Vertex p2, geometry::Vertex p3);
    void InsertTri(geometry::Vertex p1, geometry::Vertex p2, geometry::Vertex p3);
    // Drops unused prepared vertex slots and the map (its memory at once) and logs the sizes.
    void Finalized();
    void QuickFinalize();
    // Rebuilds this mesh from src with welding and lowest-corner-first order.
    void ReImport(const Tris& src);
    void Merge(const Tris& other);
    void MergeNoSort(const Tris& other);

    // --- access ---
    std::uint32_t Count() const { return std::uint32_t(T.size() / 3); }
    std::uint32_t Len() const { return Count(); }
    std::uint32_t VertexCount() const { return std::uint32_t(V.size()); }
    bool IsEmpty() const { return V.empty(); }
    std::uint64_t SizeByte() const { return 4ull * T.size() + 12ull * V.size(); }

    std::tuple<geometry::Vertex, geometry::Vertex, geometry::Vertex> Tri(std::uint32_t i) const {
        return {V[T[3 * i]], V[T[3 * i + 1]], V[T[3 * i + 2]]};
    }
    void TriInPlace(std::uint32_t i, geometry::Vertex& p1, geometry::Vertex& p2, geometry::Vertex& p3) const {
        p1 = V[T[3 * i]], p2 = V[T[3 * i + 1]], p3 = V[T[3 * i + 2]];
    }
    std::tuple<float, float, float> TriZ(std::uint32_t i) const {
        return {V[T[3 * i]].Z, V[T[3 * i + 1]].Z, V[T[3 * i + 2]].Z};
    }
    geometry::Vertex& Vertex(std::uint32_t i, int k) { return V[T[3 * i + k]]; }
    const geometry::Vertex& Vertex(std::uint32_t i, int k) const { return V[T[3 * i + k]]; }
    geometry::Vertex& VertexByID(std::uint32_t id) { return V[id]; }
    const geometry::Vertex& VertexByID(std::uint32_t id) const { return V[id]; }
    std::uint32_t VertexID(std::uint32_t i, int k) const { return T[3 * i + k]; }
    std::tuple<std::uint32_t, std::uint32_t, std::uint32_t> VertexIDs(std::uint32_t i) const {
        return {T[3 * i], T[3 * i + 1], T[3 * i + 2]};
    }
    std::span<std::uint32_t, 3> VertexIDSlice(std::uint32_t i) {
        return std::span<std::uint32_t, 3>(T.data() + 3 * i, 3);
    }
    std::span<const std::uint32_t, 3> VertexIDSlice(std::uint32_t i) const {
        return std::span<const std::uint32_t, 3>(T.data() + 3 * i, 3);
    }

    geometry::Vertex Normal(std::uint32_t i) const;
    float Area(std::uint32_t i) const;
    float TrisArea(std::span<const std::uint32_t> ids) const;
    // The larger Z of corners 2 and 3 (corner 1 is the lowest).
    float BiggestZ(std::uint32_t i) const;
    // The plane at z crosses triangle i, counting its bottom vertex and excluding its top.
    bool IsCuttable(std::uint32_t i, float z) const;
    Point CalculateIntersections(std::uint32_t i, float z) const;

    // --- editing ---
    void FlipNormal(std::uint32_t i);
    void FlipNormals();
    void ModifyZ(float dz);
    // Moves the last triangle into slot i; an index past the end is ignored.
    void Del(std::uint32_t i);
    // Del in the given order (callers pass descending ids).
    void DelTris(std::span<const std::uint32_t> ids);
    void DelDupTris();
    void DelTrisWithDupVerts();

    // --- sorting ---
    // Rotates every triangle (keeping its winding) so its lowest-Z corner comes first.
    void SortVertexes();
    // Orders triangles bottom-up by trunc(Z1 * 10); order within a step is not defined.
    void SortByZ();

    // --- model files ---
    void WriteSTL(std::ostream& w) const;
    void WriteBinaryTriangle(std::ostream& w) const;
    void WritePartialSTL(std::ostream& w, std::span<const std::uint32_t> ids) const;
    void SaveSTL(const std::filesystem::path& path) const;
    void SavePartialSTL(const std::filesystem::path& path, std::span<const std::uint32_t> ids) const;
    std::string AsBinary() const;
    std::string STLBlob() const { return AsBinary(); }
    void Save3MF(const std::filesystem::path& path) const;

    // --- packed forms ---
    // The raw index block and vertex block.
    std::pair<std::string, std::string> Binary() const;
    // Both blocks as raw DEFLATE at level 1.
    std::pair<std::string, std::string> CompressBinary() const;
    // The raw packed mesh. The rvalue form hands the lists over without copying them.
    PackedReader RawReader() const&;
    PackedReader RawReader() &&;
    // The compressed packed mesh.
    PackedReader Pack() const;
    void WritePack(const std::filesystem::path& path) const;

  private:
    void AddCorners(geometry::Vertex p1, geometry::Vertex p2, geometry::Vertex p3, std::uint32_t* out);
    std::uint32_t AddKeyed(geometry::Vertex v, WeldKey key, bool weld, std::size_t hash);
};

}  // namespace stiltwork::geometry
