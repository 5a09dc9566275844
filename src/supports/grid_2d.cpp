/*
 * Files triangles and support points into a row-major lattice of cells, and splits cells into
 * sub-cells on request. Initiate lays out the cells and can fill them; the two calls that add
 * sub-cells share out the Items already there, so filling comes first. Triangles are filed by
 * their XY box alone, so a cell can list one that only passes near it. In an even grid a point's
 * cell is computed directly, while in an overlapping one the cells are scanned.
 */
#include "supports/grid_2d.hpp"

#include <algorithm>
#include <cmath>

namespace stiltwork::supports {

using geometry::Boundary2D;

namespace {
bool BoxesTouch(const Boundary2D& a, const Boundary2D& b) { return a.HasIntersect(b); }

// trunc((v - min) / ((max - min) / n)), with a flag for the valid range.
bool Locate(float v, float min, float max, int n, int& out) {
    float size = (max - min) / float(n);
    // With min 0, max 10 and n 5 a cell is 2 wide: v = -1 gives q = -0.5, which truncates to cell
    // 0, while v = -2 gives -1 and v = 10 gives 5, both refused.
    float q = (v - min) / size;
    if (std::isnan(q)) q = 0;  // a zero-size extent: a point on it falls in the first cell
    if (std::isinf(q)) return false;
    int i = int(std::trunc(q));
    if (q <= -1 || q >= float(n) || i < 0 || i >= n) return false;
    out = i;
    return true;
}
}  // namespace

void Grid2D::MakeCells(const std::vector<Span>& cols, const std::vector<Span>& rows) {
    ColNum = int(cols.size());
    RowNum = int(rows.size());
    Cells.assign(std::size_t(RowNum) * ColNum, Cell2D{});
    for (int r = 0; r < RowNum; r++)
        for (int c = 0; c < ColNum; c++) {
            Cell2D& cell = At(r, c);
            cell.Pos = {r, c};
            cell.Box = {cols[c].Min, cols[c].Max, rows[r].Min, rows[r].Max};
        }
}

Grid2D Grid2D::Initiate(const geometry::Mesh& mesh, int groupId, std::span<const std::uint32_t> facets, bool markFilled,
                        bool fill, const geometry::Boundaries& box) {
    Grid2D g;
    g.Box = groupId == -1 ? mesh.Bounds() : box;
    g.MakeCells(EvenSpans(g.Box.XMin, g.Box.XMax, GridDivisions(g.Box.LengthX())),
                EvenSpans(g.Box.YMin, g.Box.YMax, GridDivisions(g.Box.LengthY())));
    if (fill) g.FillCells(mesh, groupId, facets, markFilled);
    return g;
}

void Grid2D::FillCells(const geometry::Mesh& mesh, int groupId, std::span<const std::uint32_t> facets,
                       bool markFilled) {
    auto put = [&](std::uint32_t t) {
        Boundary2D tb = mesh.Tri2DBox(t);
        // The cells are a regular lattice: only those the triangle's box can reach are tested.
        int c0 = 0, c1 = ColNum - 1, r0 = 0, r1 = RowNum - 1;
        float w = (Box.XMax - Box.XMin) / float(ColNum), h = (Box.YMax - Box.YMin) / float(RowNum);
        // A box with no width leaves the full column range. Otherwise one more cell is taken on
        // each side as room for rounding: in five columns of width 2, a triangle from 3 to 5 past
        // the minimum has columns floor(1.5) - 1 = 0 to floor(2.5) + 1 = 3 tested, and BoxesTouch
        // decides.
        if (w > 0) {
            c0 = std::clamp(int(std::floor((tb.XMin - Box.XMin) / w)) - 1, 0, ColNum - 1);
            c1 = std::clamp(int(std::floor((tb.XMax - Box.XMin) / w)) + 1, 0, ColNum - 1);
        }
        if (h > 0) {
            r0 = std::clamp(int(std::floor((tb.YMin - Box.YMin) / h)) - 1, 0, RowNum - 1);
            r1 = std::clamp(int(std::floor((tb.YMax - Box.YMin) / h)) + 1, 0, RowNum - 1);
        }
        for (int r = r0; r <= r1; r++)
            for (int c = c0; c <= c1; c++) {
                Cell2D& cell = At(r, c);
                if (!BoxesTouch(tb, cell.Box)) continue;
                cell.Items.push_back(t);
                if (markFilled) {
                    cell.Filled = true;
                    // Added per triangle, so a cell reached by several triangles is listed as many
                    // times.
                    FilledCells.push_back(cell.Pos);
                }
            }
    };
    if (groupId == -1)
        for (std::uint32_t t = 0, n = mesh.Count(); t < n; t++) put(t);
    else
        for (std::uint32_t t : facets) put(t);
}

void Grid2D::SplitCell(Cell2D& c, float rowStep, float colStep) {
    float ch = c.Box.YMax - c.Box.YMin, cw = c.Box.XMax - c.Box.XMin;
    // Truncation keeps sub-cells at least as large as asked unless the cell itself is smaller: a
    // cell 10 high with rowStep 3 gets 3 rows of about 3.33.
    c.SubRowNum = std::max(1, int(ch / rowStep));
    c.SubColNum = std::max(1, int(cw / colStep));
    auto cols = EvenSpans(c.Box.XMin, c.Box.XMax, c.SubColNum);
    auto rows = EvenSpans(c.Box.YMin, c.Box.YMax, c.SubRowNum);
    // assign drops earlier sub-cells with their contents, so splitting a cell again does not file
    // its triangles twice.
    c.SubCells.assign(std::size_t(c.SubRowNum) * c.SubColNum, SubCell2D{});
    for (int r = 0; r < c.SubRowNum; r++)
        for (int k = 0; k < c.SubColNum; k++) {
            SubCell2D& s = c.SubCells[std::size_t(r) * c.SubColNum + k];
            s.ParentPos = c.Pos;
            s.Pos = {r, k};
            s.Box = {cols[k].Min, cols[k].Max, rows[r].Min, rows[r].Max};
        }
}

void Grid2D::DistributeToSubCells(const geometry::Mesh& mesh, Cell2D& c) {
    float w = (c.Box.XMax - c.Box.XMin) / float(c.SubColNum);
    float h = (c.Box.YMax - c.Box.YMin) / float(c.SubRowNum);
    for (std::uint32_t t : c.Items) {
        Boundary2D tb = mesh.Tri2DBox(t);
        int c0 = 0, c1 = c.SubColNum - 1, r0 = 0, r1 = c.SubRowNum - 1;
        if (w > 0) {
            c0 = std::clamp(int(std::floor((tb.XMin - c.Box.XMin) / w)) - 1, 0, c.SubColNum - 1);
            c1 = std::clamp(int(std::floor((tb.XMax - c.Box.XMin) / w)) + 1, 0, c.SubColNum - 1);
        }
        if (h > 0) {
            r0 = std::clamp(int(std::floor((tb.YMin - c.Box.YMin) / h)) - 1, 0, c.SubRowNum - 1);
            r1 = std::clamp(int(std::floor((tb.YMax - c.Box.YMin) / h)) + 1, 0, c.SubRowNum - 1);
        }
        for (int r = r0; r <= r1; r++)
            for (int k = c0; k <= c1; k++) {
                SubCell2D& s = c.SubCells[std::size_t(r) * c.SubColNum + k];
                if (BoxesTouch(tb, s.Box)) s.Items.push_back(t);
            }
    }
}

void Grid2D::AddSubCellsByDistance(const geometry::Mesh& mesh, float rowStep, float colStep) {
    for (Cell2D& c : Cells) {
        if (c.Items.empty()) continue;
        SplitCell(c, rowStep, colStep);
        DistributeToSubCells(mesh, c);
    }
}

void Grid2D::AddHitsSubCellsByDistance(const geometry::Mesh& mesh, float rowStep, float colStep) {
    for (Cell2D& c : Cells) {
        // Cells without triangles are split too, and before their hits are filed, because
        // PointInCell reads the new sub-cell counts.
        SplitCell(c, rowStep, colStep);
        for (const Hit& h : c.Hits) {
            // Hits are copied, so c.Hits keeps them all; one that PointInCell refuses, such as a
            // hit on the cell's maximum edge, is filed in no sub-cell.
            int r, k;
            if (c.PointInCell(h.Intersection.X, h.Intersection.Y, r, k))
                c.SubCells[std::size_t(r) * c.SubColNum + k].Hits.push_back(h);
        }
        DistributeToSubCells(mesh, c);
    }
}

bool Cell2D::PointInCell(float x, float y, int& subRow, int& subCol) const {
    subRow = subCol = 0;
    // A cell that was never split has counts of 0 and no sub-cell to point to.
    if (SubColNum <= 0 || SubRowNum <= 0) return false;
    int c, r;
    if (!Locate(x, Box.XMin, Box.XMax, SubColNum, c) || !Locate(y, Box.YMin, Box.YMax, SubRowNum, r)) return false;
    subRow = r, subCol = c;
    return true;
}

bool Grid2D::PointInGrid(float x, float y, int& row, int& col) const {
    row = col = 0;
    int c, r;
    if (!Locate(x, Box.XMin, Box.XMax, ColNum, c) || !Locate(y, Box.YMin, Box.YMax, RowNum, r)) return false;
    row = r, col = c;
    return true;
}

// Looks one cell away at most, so it covers every hit within radius only if p lies in the given
// cell and radius is no larger than a cell side. A hit at exactly radius passes.
bool Grid2D::CheckMinDistance(int row, int col, Vertex p, float radius) const {
    long last = long(Cells.size()) - 1;
    for (int di = -1; di <= 1; di++)
        for (int dj = -1; dj <= 1; dj++) {
            // Flat indices, no column check: at the left and right edges the neighbours wrap
            // to the ends of the adjacent rows, which only makes the check stricter.
            long idx = long(row + di) * ColNum + (col + dj);
            // With 4 columns, row 1, column 0, di = 0 and dj = -1, idx is 3, the last column of
            // row 0. Indices off either end of Cells are skipped.
            if (idx < 0 || idx > last) continue;
            for (const Hit& h : Cells[idx].Hits)
                if (h.Intersection.Distance(p) < radius) return false;
        }
    return true;
}

Grid2D Grid2D::InitiateOverlapWithPoints(const geometry::Mesh& mesh, std::span<const SupportPoint> points,
                                         float overlapPercent) {
    Grid2D g;
    const auto& mb = mesh.Bounds();
    // For a mesh 30 by 50, e is 40 and the box grows to 110 by 130. The divisions are still taken
    // from the 30 and the 50, so their number does not rise with the margin.
    float e = ((mb.YMax - mb.YMin) + (mb.XMax - mb.XMin)) / 2;
    g.Box = mb;
    g.Box.Enlarge(e);
    float x = overlapPercent / 100;
    g.MakeCells(OverlapSpans(g.Box.XMin, g.Box.XMax, GridDivisions(mb.LengthX()), x),
                OverlapSpans(g.Box.YMin, g.Box.YMax, GridDivisions(mb.LengthY()), x));
    for (const SupportPoint& p : points)
        for (int i : g.PointInOverlapGrid(p.X, p.Y)) g.Cells[i].SupportPoints.push_back(p);
    return g;
}

std::vector<int> Grid2D::PointInOverlapGrid(float x, float y) const {
    std::vector<int> out;
    // Cells overlap, so a point can lie in several and one division would not find them all; a
    // point on an edge counts for each cell with that edge.
    for (int i = 0, n = int(Cells.size()); i < n; i++) {
        const Boundary2D& b = Cells[i].Box;
        if (x >= b.XMin && x <= b.XMax && y >= b.YMin && y <= b.YMax) out.push_back(i);
    }
    return out;
}

}  // namespace stiltwork::supports
