#pragma once
// The octree over a mesh's triangles that lets the tree planner's many clearance rays test only
// the triangles of the leaves along each ray. Division is driven by a stop factor that shrinks
// with depth and by the triangles' box volumes; levels that do not split their triangles
// (a child keeps as many as its parent) are collapsed again, so long thin triangles do not
// blow the tree up.
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "geometry/boundaries.hpp"
#include "supports/ray_cast.hpp"

namespace stiltwork::supports {

struct VoxelAddress {
    int Depth = 0;
    int Index = 0;
    bool operator==(const VoxelAddress&) const = default;
};
using VoxelPath = std::vector<VoxelAddress>;

inline constexpr int VoxelMaxDepth = 10;

struct Voxel {
    std::vector<std::unique_ptr<Voxel>> Voxels;  // 8 children once divided
    Voxel* Parent = nullptr;
    geometry::Boundaries Box;
    float MeanX = 0, MeanY = 0, MeanZ = 0;
    float DivisionStopFactor = 0;
    float ChildDivisionStopFactor = 0;
    std::vector<std::uint32_t> Data;  // leaves only
    int LenData = 0;
    int FilledChildsNum = 0;
    int Idx = 0;  // slot 4z + 2x + y in the parent
    int Depth = 0;
    bool Divided = false;
};

struct VoxelFind {
    bool Found = false;
    VoxelPath Path;
    const std::vector<std::uint32_t>* Triangles = nullptr;
};

struct VoxelMarch {
    std::vector<std::uint32_t> Triangles;  // every leaf tested, appended in order
    std::vector<Hit> Hits;                 // the first leaf's hits that had any, nearest first
};

// What the tree planner asks of a spatial index over the model: the first triangle hit along a
// ray (found by walking from start along the unit step; the cast runs from rayOrigin with the
// cast's face mode), and whether there is any. Another index can answer in the octree's place.
class RayIndex {
  public:
    virtual ~RayIndex() = default;
    virtual bool FirstHit(Vertex start, Vertex step, Vertex rayOrigin, RayCast& cast, Hit* first) const = 0;
    virtual bool DoesIntersectFcts(Vertex start, Vertex step, Vertex rayOrigin, RayCast& cast) const = 0;
};

class Octree final : public RayIndex {
  public:
    // Builds the tree over every triangle (the mesh's bounds are recomputed first).
    explicit Octree(Mesh& mesh);
    Octree(const Octree&) = delete;
    Octree& operator=(const Octree&) = delete;

    const Voxel& Root() const { return root_; }
    const Mesh& GetMesh() const { return *mesh_; }

    VoxelFind Find(Vertex point) const;
    // Walks from start in half steps, casting from rayOrigin along step (length 1e6) against
    // each new leaf with the cast's face mode, until a leaf gives hits or the walk has left the
    // tree (6 misses after a leaf was found, 21 in all).
    VoxelMarch IntersectFcts(Vertex start, Vertex step, Vertex rayOrigin, RayCast& cast) const;
    // The first hit of the same march, or false: the nearest hit of the first leaf that has
    // any, which is not always the nearest along the ray (a large triangle of an earlier leaf
    // may be met farther away than a small one of a later leaf).
    bool FirstHit(Vertex start, Vertex step, Vertex rayOrigin, RayCast& cast, Hit* first) const override;
    bool DoesIntersectFcts(Vertex start, Vertex step, Vertex rayOrigin, RayCast& cast) const override;

    std::size_t LeafCount() const;
    std::size_t MemoryBytes() const;

  private:
    void Divide(Voxel& v);
    void MergeBack(Voxel& v);
    template <class OnLeaf>
    void March(Vertex start, Vertex step, OnLeaf onLeaf) const;

    Mesh* mesh_;
    Voxel root_;
    std::vector<geometry::Boundaries> triBox_;
    std::vector<float> triVolume_;
    // Children merged back while their division is still on the call stack stay alive here until
    // the build ends.
    std::vector<std::unique_ptr<Voxel>> retired_;
};

}  // namespace stiltwork::supports
