#include "preview/pixel_grid.hpp"

#include <algorithm>

#include "core/error.hpp"

namespace stiltwork::preview {

PixAttr NewPixAttr(int dx, int dy) {
    PixAttr a;
    a.Dx = dx;
    a.Dy = dy;
    a.Elevs.assign(static_cast<std::size_t>(dx) * static_cast<std::size_t>(dy), 0.0f);
    return a;
}

// A picture that touches the first or last row or column is cropped like any other: its
// rectangle starts at 0 or ends at the map's size.
PixAttr Crop(const PixAttr& attr, int x0, int y0, int x1, int y1) {
    if (!(0 <= x0 && x0 < x1 && x1 <= attr.Dx && 0 <= y0 && y0 < y1 && y1 <= attr.Dy)) {
        Fail("crop dimensions are not valid");
    }
    PixAttr out = NewPixAttr(x1 - x0, y1 - y0);
    out.ElevMax = attr.ElevMax;
    for (int y = y0; y < y1; ++y) {
        auto row = attr.Elevs.begin() + static_cast<std::ptrdiff_t>(y) * attr.Dx;
        std::copy(row + x0, row + x1, out.Elevs.begin() + static_cast<std::ptrdiff_t>(y - y0) * out.Dx);
    }
    return out;
}

}  // namespace stiltwork::preview
