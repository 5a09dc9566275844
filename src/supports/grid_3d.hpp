#pragma once
// Overlapping cells in X, Y and Z over a mesh box into which facet groups are filed, so that
// group clustering compares only groups that share a cell.
#include <cstdint>
#include <span>
#include <vector>

#include "geometry/mesh.hpp"
#include "supports/facets_group.hpp"

namespace stiltwork::supports {

struct Cell3D {
    int Row = 0, Col = 0, Height = 0;
    geometry::Boundaries Box;
    std::vector<int> Groups;  // positions in the filed group list (the groups are not copied)
};

struct Grid3D {
    int RowNum = 0, ColNum = 0, HeightNum = 0;
    geometry::Boundaries Box;
    std::vector<Cell3D> Cells;  // (height * RowNum + row) * ColNum + col

    static Grid3D InitiateOverlap(const geometry::Mesh& mesh, std::span<const FacetsGroup> groups,
                                  float overlapPercent);
};

}  // namespace stiltwork::supports
