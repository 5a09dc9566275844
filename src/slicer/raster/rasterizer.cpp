#include "slicer/raster/rasterizer.hpp"

#include <algorithm>
#include <cmath>

namespace stiltwork::slicer::raster {
namespace {

constexpr std::int64_t kOne = 64;  // one pixel in 26.6

// Floor of a / b for b > 0: crossings are rounded the same way whichever way an edge runs.
inline std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    // Integer division truncates toward zero, so an inexact negative quotient is one too high: -7
    // / 4 gives -1 and the floor is -2.
    return (a % b != 0 && a < 0) ? q - 1 : q;
}

inline std::int64_t CellOf(std::int64_t v) { return v >> 6; }  // floor, also for negatives
// Matches CellOf for negatives too: -1 lies in cell -1 at fraction 63, and -1 * 64 + 63 gives -1
// back.
inline std::int32_t FracOf(std::int64_t v) { return static_cast<std::int32_t>(v & (kOne - 1)); }

std::int32_t ToFixed1(double v) {
    constexpr double kLimit = 8388608.0;  // 2^23 pixels
    // Comparisons with NaN are false, so clamp would pass it on to the integer cast.
    if (std::isnan(v)) return 0;
    // The limit times 64 is 2^29, which fits in 32 bits.
    v = std::clamp(v, -kLimit, kLimit);
    return static_cast<std::int32_t>(v * 64);  // truncates toward zero
}

}  // namespace

Fixed ToFixed(double x, double y) { return {ToFixed1(x), ToFixed1(y)}; }

void Rasterizer::SetBounds(int width, int height) {
    width_ = std::max(width, 0);
    height_ = std::max(height, 0);
    // Cells kept from a taller image could have rows beyond the end of rowStart_ in SortCells.
    Clear();
}

void Rasterizer::Clear() {
    a_ = {};
    xi_ = yi_ = 0;
    area_ = cover_ = 0;
    cells_.clear();
}

void Rasterizer::SetCell(std::int64_t xi, std::int64_t yi) {
    if (xi != xi_ || yi != yi_) {
        SaveCell();
        xi_ = xi;
        yi_ = yi;
    }
}

void Rasterizer::SaveCell() {
    if (area_ != 0 || cover_ != 0) {
        if (yi_ >= 0 && yi_ < height_) {
            // Clamping the column first also makes the cast to 32 bits lossless.
            const std::int64_t x = std::clamp<std::int64_t>(xi_, -1, width_);
            cells_.push_back({static_cast<std::int32_t>(x), static_cast<std::int32_t>(yi_),
                              static_cast<std::int32_t>(area_), static_cast<std::int32_t>(cover_)});
        }
        area_ = cover_ = 0;
    }
}

void Rasterizer::Start(Fixed p) {
    // Leaving the old cell saves what the previous subpath collected there.
    SetCell(CellOf(p.X), CellOf(p.Y));
    a_ = p;
}

void Rasterizer::Add1(Fixed b) {
    const std::int64_t x0 = a_.X, y0 = a_.Y, x1 = b.X, y1 = b.Y;
    a_ = b;
    const std::int64_t y0i = CellOf(y0), y1i = CellOf(y1);
    if (y0i == y1i) {
        RowPiece(y0i, x0, FracOf(y0), x1, FracOf(y1));
        return;
    }
    const std::int64_t dx = x1 - x0;
    const int incr = y1 > y0 ? 1 : -1;
    const std::int64_t dyAbs = incr > 0 ? y1 - y0 : y0 - y1;
    // x where the edge leaves row r, as the exact floor of the crossing: the same value the
    // classic stepping scheme reaches by carrying remainders from row to row.
    auto leaveX = [&](std::int64_t r) {
        // Height travelled from the start of the edge to the far side of row r. With y0 = 32, y1 =
        // 160 and dx = 128, the edge leaves row 0 after 32 of 128 units, at x0 + 32.
        const std::int64_t dist = incr > 0 ? (r + 1) * kOne - y0 : y0 - r * kOne;
        return x0 + FloorDiv(dist * dx, dyAbs);
    };
    // Only rows inside the image collect anything; the others are stepped over at once.
    const std::int64_t lo = std::max<std::int64_t>(std::min(y0i, y1i), 0);
    const std::int64_t hi = std::min<std::int64_t>(std::max(y0i, y1i), height_ - 1);
    if (lo <= hi) {
        const std::int64_t first = incr > 0 ? lo : hi, last = incr > 0 ? hi : lo;
        // An edge that begins outside the image enters its first visible row where it left the row
        // before, so skipped rows do not shift it.
        std::int64_t xin = first == y0i ? x0 : leaveX(first - incr);
        for (std::int64_t r = first;; r += incr) {
            // With y growing, a row is entered at height 0 and left at 64; the other way round it
            // is entered at 64 and left at 0.
            const std::int32_t fin = r == y0i ? FracOf(y0) : (incr > 0 ? 0 : kOne);
            const std::int64_t xout = r == y1i ? x1 : leaveX(r);
            const std::int32_t fout = r == y1i ? FracOf(y1) : (incr > 0 ? kOne : 0);
            SetCell(CellOf(xin), r);
            RowPiece(r, xin, fin, xout, fout);
            if (r == last) break;
            xin = xout;
        }
    }
    SetCell(CellOf(x1), y1i);
}

// The piece of an edge inside row yi, from (x0, f0) to (x1, f1), f being the height within
// the row (0..64). The current cell is the one holding x0.
void Rasterizer::RowPiece(std::int64_t yi, std::int64_t x0, std::int32_t f0, std::int64_t x1, std::int32_t f1) {
    const std::int64_t x0i = CellOf(x0), x1i = CellOf(x1);
    if (yi < 0 || yi >= height_ || f0 == f1) {
        SetCell(x1i, yi);
        return;
    }
    SetCell(x0i, yi);
    const std::int32_t x0f = FracOf(x0), x1f = FracOf(x1);
    if (x0i == x1i) {
        area_ += static_cast<std::int64_t>(x0f + x1f) * (f1 - f0);
        cover_ += f1 - f0;
        return;
    }
    const std::int64_t dy = f1 - f0;
    const bool right = x1 > x0;
    const std::int64_t dxAbs = right ? x1 - x0 : x0 - x1;
    // Height where the edge leaves cell c through its right (or left) side.
    auto leaveY = [&](std::int64_t c) {
        const std::int64_t dist = right ? (c + 1) * kOne - x0 : x0 - c * kOne;
        return f0 + FloorDiv(dist * dy, dxAbs);
    };
    auto addPiece = [&](std::int64_t c, std::int64_t y, std::int64_t yOut, std::int32_t fin, std::int32_t fout) {
        SetCell(c, yi);
        area_ += (fin + fout) * (yOut - y);
        cover_ += yOut - y;
    };

    std::int64_t y = f0;
    if (right) {
        std::int64_t c = x0i;
        if (c < -1) {
            // Everything left of the image only carries winding: fold it into column -1.
            const std::int64_t last = std::min<std::int64_t>(x1i, -1);
            const std::int64_t yEnd = last == x1i ? f1 : leaveY(last);
            SetCell(-1, yi);
            cover_ += yEnd - y;
            y = yEnd;
            c = last + 1;
        }
        // Cells at or right of the image's edge change no pixel: stop there.
        const std::int64_t stop = std::min<std::int64_t>(x1i, width_ - 1);
        for (; c <= stop; ++c) {
            const std::int64_t yOut = c == x1i ? f1 : leaveY(c);
            addPiece(c, y, yOut, c == x0i ? x0f : 0, c == x1i ? x1f : kOne);
            y = yOut;
        }
    } else {
        std::int64_t c = x0i;
        if (c > width_ - 1) {
            if (x1i > width_ - 1) {
                SetCell(x1i, yi);
                return;
            }
            y = leaveY(width_);
            c = width_ - 1;
        }
        for (; c >= x1i && c >= 0; --c) {
            const std::int64_t yOut = c == x1i ? f1 : leaveY(c);
            addPiece(c, y, yOut, c == x0i ? x0f : kOne, c == x1i ? x1f : 0);
            y = yOut;
        }
        if (c >= x1i) {
            SetCell(-1, yi);
            cover_ += f1 - y;
        }
    }
    SetCell(x1i, yi);
}

// Only the rows the cells lie on are bucketed and walked: a layer of a big screen paints
// hundreds of small outlines (support pillars), and walking every row of the screen for each of
// them cost more than painting them.
void Rasterizer::SortCells() {
    rowFrom_ = rowTo_ = 0;
    if (cells_.empty()) return;
    std::int32_t lo = cells_.front().Y, hi = lo;
    for (const Cell& c : cells_) {
        lo = std::min(lo, c.Y);
        hi = std::max(hi, c.Y);
    }
    rowFrom_ = lo;
    rowTo_ = hi + 1;
    const std::size_t rows = std::size_t(rowTo_ - rowFrom_);
    rowStart_.assign(rows + 1, 0);
    for (const Cell& c : cells_) ++rowStart_[std::size_t(c.Y - lo) + 1];
    for (std::size_t r = 0; r < rows; ++r) rowStart_[r + 1] += rowStart_[r];
    sorted_.resize(cells_.size());
    fill_.assign(rowStart_.begin(), rowStart_.end() - 1);
    for (const Cell& c : cells_) sorted_[std::size_t(fill_[std::size_t(c.Y - lo)]++)] = c;
    for (std::size_t r = 0; r < rows; ++r) {
        auto b = sorted_.begin() + rowStart_[r], e = sorted_.begin() + rowStart_[r + 1];
        if (e - b < 2) continue;
        if (e - b <= 16) {
            for (auto i = b + 1; i != e; ++i) {
                Cell v = *i;
                auto j = i;
                for (; j != b && (j - 1)->X > v.X; --j) *j = *(j - 1);
                *j = v;
            }
        } else {
            std::sort(b, e, [](const Cell& p, const Cell& q) { return p.X < q.X; });
        }
    }
}

// Maps doubled area to 16-bit alpha. One full winding is 64 * 128 = 8192, halved to 4096, held to
// 4095 and widened to 65535; half a pixel gives 2048 and then 32776.
std::uint32_t Rasterizer::Alpha(std::int64_t v) const {
    std::int64_t a = (v + 1) >> 1;
    if (a < 0) a = -a;
    if (UseNonZeroWinding) {
        a = std::min<std::int64_t>(a, 4095);
    } else {
        // Even-odd coverage repeats every two windings: 8192 folds to 0, and one and a half
        // windings, 6144, fold back to 2048.
        a &= 8191;
        if (a > 4096) a = 8192 - a;
        if (a == 4096) a = 4095;
    }
    return static_cast<std::uint32_t>(a << 4 | a >> 8);
}

void Rasterizer::Emit(Painter& painter, std::int64_t y, std::int64_t x0, std::int64_t x1, std::int64_t area) {
    const std::uint32_t alpha = Alpha(area);
    if (alpha == 0) return;
    x0 = std::max<std::int64_t>(x0, 0);
    x1 = std::min<std::int64_t>(x1, width_);
    if (x0 >= x1) return;
    spans_[nSpans_++] = {y + Dy, x0 + Dx, x1 + Dx, alpha};
    if (nSpans_ > 62) {
        painter.Paint(std::span<const Span>(spans_.data(), nSpans_), false);
        nSpans_ = 0;
    }
}

void Rasterizer::Rasterize(Painter& painter) {
    SaveCell();
    SortCells();
    nSpans_ = 0;
    for (int y = rowFrom_; y < rowTo_; ++y) {
        const std::size_t r = std::size_t(y - rowFrom_);
        const std::int32_t end = rowStart_[r + 1];
        std::int64_t cover = 0, lastEnd = 0;
        for (std::int32_t i = rowStart_[r]; i < end;) {
            const std::int32_t x = sorted_[i].X;
            std::int64_t area = 0, cellCover = 0;
            for (; i < end && sorted_[i].X == x; ++i) {
                area += sorted_[i].Area;
                cellCover += sorted_[i].Cover;
            }
            if (cover != 0 && x > lastEnd) Emit(painter, y, lastEnd, x, cover * 128);
            cover += cellCover;
            Emit(painter, y, x, x + 1, cover * 128 - area);
            lastEnd = x + 1;
        }
    }
    painter.Paint(std::span<const Span>(spans_.data(), nSpans_), true);
    nSpans_ = 0;
}

}  // namespace stiltwork::slicer::raster
