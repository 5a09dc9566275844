/*
 * Lays overlapping cells over the mesh box in X, Y and Z and files each group, by its position in
 * the list, into every cell its box meets.
 */
#include "supports/grid_3d.hpp"

#include "supports/grid_axis.hpp"

namespace stiltwork::supports {

Grid3D Grid3D::InitiateOverlap(const geometry::Mesh& mesh, std::span<const FacetsGroup> groups, float overlapPercent) {
    Grid3D g;
    g.Box = mesh.Bounds();
    float x = overlapPercent / 100;
    auto rows = OverlapSpans(g.Box.YMin, g.Box.YMax, GridDivisions(g.Box.LengthY()), x);
    auto cols = OverlapSpans(g.Box.XMin, g.Box.XMax, GridDivisions(g.Box.LengthX()), x);
    auto hs = OverlapSpans(g.Box.ZMin, g.Box.ZMax, GridDivisions(g.Box.LengthZ()), x);
    g.RowNum = int(rows.size()), g.ColNum = int(cols.size()), g.HeightNum = int(hs.size());
    g.Cells.resize(std::size_t(g.RowNum) * g.ColNum * g.HeightNum);
    for (int h = 0; h < g.HeightNum; h++)
        for (int r = 0; r < g.RowNum; r++)
            for (int c = 0; c < g.ColNum; c++) {
                Cell3D& cell = g.Cells[(std::size_t(h) * g.RowNum + r) * g.ColNum + c];
                cell.Row = r, cell.Col = c, cell.Height = h;
                cell.Box = {cols[c].Min, cols[c].Max, rows[r].Min, rows[r].Max, hs[h].Min, hs[h].Max};
            }
    // Taking the groups in order keeps each cell's Groups ascending, so ClusterFacetsGroup meets
    // the pairs of a cell with the earlier group first. As cells overlap, one group can be filed
    // in several of them.
    for (int i = 0, n = int(groups.size()); i < n; i++)
        for (Cell3D& cell : g.Cells)
            if (cell.Box.HasIntersect(groups[i].BBox)) cell.Groups.push_back(i);
    return g;
}

}  // namespace stiltwork::supports
