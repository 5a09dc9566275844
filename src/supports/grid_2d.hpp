#pragma once
// Cells in X and Y over a box (rows along Y, columns along X, row-major), each optionally split
// into sub-cells of about a requested size. The point generator keeps its accepted points in a
// coarse grid of this kind for the spacing check, and casts its rays per sub-cell; the overlap
// form (cells shifted by a fraction of their size) serves point and pillar clustering.
#include <cstdint>
#include <span>
#include <vector>

#include "geometry/mesh.hpp"
#include "supports/facets_group.hpp"
#include "supports/grid_axis.hpp"
#include "supports/hit.hpp"
#include "supports/support_point.hpp"

namespace stiltwork::supports {

struct Cell2DPos {
    int Row = 0, Col = 0;
};

struct SubCell2D {
    Cell2DPos ParentPos, Pos;
    geometry::Boundary2D Box;
    std::vector<std::uint32_t> Items;
    std::vector<FacetsGroup> Groups;
    std::vector<Hit> Hits;
};

struct Cell2D {
    Cell2DPos Pos;
    std::vector<SubCell2D> SubCells;  // subRow * SubColNum + subCol
    int SubRowNum = 0, SubColNum = 0;
    geometry::Boundary2D Box;
    std::vector<std::uint32_t> Items;
    bool Filled = false;
    std::vector<FacetsGroup> Groups;
    std::vector<SupportPoint> SupportPoints;
    std::vector<Hit> Hits;

    // The sub-cell of (x, y) by the truncating rule; false outside.
    bool PointInCell(float x, float y, int& subRow, int& subCol) const;
};

struct Grid2D {
    int RowNum = 0, ColNum = 0;
    geometry::Boundaries Box;
    std::vector<Cell2D> Cells;  // row * ColNum + col
    std::vector<Cell2DPos> FilledCells;

    // groupId -1: over the mesh box, all triangles; otherwise over box with the listed facets.
    static Grid2D Initiate(const geometry::Mesh& mesh, int groupId, std::span<const std::uint32_t> facets,
                           bool markFilled, bool fill, const geometry::Boundaries& box);
    void FillCells(const geometry::Mesh& mesh, int groupId, std::span<const std::uint32_t> facets, bool markFilled);
    // Cells with triangles get sub-cells of about rowStep x colStep and share their triangles out.
    void AddSubCellsByDistance(const geometry::Mesh& mesh, float rowStep, float colStep);
    // Every cell gets sub-cells; its accepted points are filed into them first.
    void AddHitsSubCellsByDistance(const geometry::Mesh& mesh, float rowStep, float colStep);

    Cell2D& At(int row, int col) { return Cells[std::size_t(row) * ColNum + col]; }
    const Cell2D& At(int row, int col) const { return Cells[std::size_t(row) * ColNum + col]; }
    // The truncating rule: a point less than one cell below the minimum maps to the first
    // row or column, one exactly on the maximum edge is outside (row, col 0 and false).
    bool PointInGrid(float x, float y, int& row, int& col) const;
    // No accepted point closer than radius (3D) in the cell or its eight flat-index neighbours.
    bool CheckMinDistance(int row, int col, Vertex p, float radius) const;

    // Overlapping cells over the mesh box grown on every side by the mean of its X and Y
    // extents; every point is filed into each cell that contains it.
    static Grid2D InitiateOverlapWithPoints(const geometry::Mesh& mesh, std::span<const SupportPoint> points,
                                            float overlapPercent);
    // Every cell that contains (x, y) (closed), row by row.
    std::vector<int> PointInOverlapGrid(float x, float y) const;

  private:
    void MakeCells(const std::vector<Span>& cols, const std::vector<Span>& rows);
    void SplitCell(Cell2D& c, float rowStep, float colStep);
    void DistributeToSubCells(const geometry::Mesh& mesh, Cell2D& c);
};

}  // namespace stiltwork::supports
