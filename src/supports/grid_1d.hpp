#pragma once
// Horizontal slabs along Z over a mesh, each split into thin sub-slabs: island detection looks
// at one sub-slab at a time, so each component search sees only the triangles near one height.
#include <cstdint>
#include <span>
#include <vector>

#include "geometry/mesh.hpp"

namespace stiltwork::supports {

struct SubCell1D {
    int ParentPos = 0, Pos = 0;
    float MinZ = 0, MaxZ = 0;
    std::vector<std::uint32_t> Items;
};

struct Cell1D {
    int Pos = 0;
    std::vector<SubCell1D> SubCells;
    int SubHghtNum = 0;
    float MinZ = 0, MaxZ = 0;
    std::vector<std::uint32_t> Items;
};

struct Grid1D {
    int Num = 0;
    geometry::Boundaries Box;
    std::vector<Cell1D> Cells;

    // groupId -1: all triangles over the mesh's Z range; otherwise the listed facets over box.
    static Grid1D Initiate(const geometry::Mesh& mesh, int groupId, std::span<const std::uint32_t> facets, bool fill,
                           const geometry::Boundaries& box);
    // Every slab with triangles gets int(height of slab / height) sub-slabs (at least one).
    void AddSubCellsByDistance(const geometry::Mesh& mesh, float height);
};

// The slab test: triangle (z0 lowest corner, z1, z2) lies in [minZ, maxZ] unless the slab
// starts above its top or it starts above the slab.
inline bool TriangleInSlab(const geometry::Mesh& m, std::uint32_t t, float minZ, float maxZ) {
    auto [z0, z1, z2] = m.TriZ(t);
    return !(minZ > std::max(z1, z2) || z0 > maxZ);
}

}  // namespace stiltwork::supports
