#pragma once
// Exact-area scan converter for straight edges, in 26.6 fixed point (1/64 pixel), in the manner
// of the FreeType anti-aliasing rasteriser: every pixel an edge passes through collects the
// signed area and cover of the edge's piece inside it, and a row is then swept left to right
// with a running winding cover, so pixels between edges come out as whole runs.
//
// All coverage work is integer. Cells left of the image fold into column -1 (they only carry
// winding into the row), cells right of it into column `width`; rows outside are dropped. Edge
// pieces outside the image are folded or skipped without walking them pixel by pixel, so a
// stray far-away coordinate costs no more than a near one.
#include <array>
#include <cstdint>
#include <vector>

#include "slicer/raster/painter.hpp"

namespace stiltwork::slicer::raster {

// A point in 26.6 fixed point: pixel coordinates times 64.
struct Fixed {
    std::int32_t X = 0;
    std::int32_t Y = 0;
    bool operator==(const Fixed&) const = default;
};

// Pixel coordinates to 26.6: times 64, truncated toward zero. Values beyond ±2^23 pixels (and
// non-numbers) are clamped, which keeps every product of the converter inside 64 bits.
Fixed ToFixed(double x, double y);

class Rasterizer {
  public:
    bool UseNonZeroWinding = false;
    int Dx = 0, Dy = 0;  // added to every emitted span

    Rasterizer() = default;
    Rasterizer(int width, int height) { SetBounds(width, height); }

    void SetBounds(int width, int height);
    int Width() const { return width_; }
    int Height() const { return height_; }

    // Moves the pen without drawing.
    void Start(Fixed p);
    // Draws a line from the pen to p; the pen stays at p.
    void Add1(Fixed p);
    // Curves never reach this rasteriser: layer outlines are straight.
    void Add2(Fixed, Fixed) {}
    void Add3(Fixed, Fixed, Fixed) {}

    // Emits the spans of everything added, top row first, in batches of at most 63, and a last
    // call with done = true (with no spans when nothing was added).
    void Rasterize(Painter& painter);
    // Forgets everything added; the pen goes back to the origin.
    void Clear();

  private:
    struct Cell {
        std::int32_t X, Y;
        std::int32_t Area, Cover;
    };

    void SetCell(std::int64_t xi, std::int64_t yi);
    void SaveCell();
    void RowPiece(std::int64_t yi, std::int64_t x0, std::int32_t f0, std::int64_t x1, std::int32_t f1);
    void SortCells();
    void Emit(Painter& painter, std::int64_t y, std::int64_t x0, std::int64_t x1, std::int64_t area);
    std::uint32_t Alpha(std::int64_t area) const;

    int width_ = 0, height_ = 0;
    Fixed a_;
    std::int64_t xi_ = 0, yi_ = 0;
    std::int64_t area_ = 0, cover_ = 0;
    std::vector<Cell> cells_;             // in the order the pen left them
    std::vector<Cell> sorted_;            // by row, then column, equal cells merged
    std::vector<std::int32_t> rowStart_;  // by row from rowFrom_: where its cells start in sorted_
    std::vector<std::int32_t> fill_;
    std::int32_t rowFrom_ = 0, rowTo_ = 0;  // the rows the cells lie on
    std::array<Span, 64> spans_;
    int nSpans_ = 0;
};

}  // namespace stiltwork::slicer::raster
