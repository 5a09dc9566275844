/*
 * Resizes a preview by copying, for each target pixel, the source pixel at the proportional
 * position rounded down; going from width 4 to 2 takes columns 0 and 2.
 */
#include "printfile/image.hpp"

#include <algorithm>

namespace stiltwork::printfile {

RgbaImage ScaleNearest(const RgbaImage& source, int width, int height) {
    RgbaImage out(width, height);
    // An empty source gives an all-zero picture of the requested size.
    if (source.Empty()) return out;
    for (int y = 0; y < height; ++y) {
        int sy = std::min(source.height - 1, static_cast<int>(static_cast<long>(y) * source.height / height));
        for (int x = 0; x < width; ++x) {
            int sx = std::min(source.width - 1, static_cast<int>(static_cast<long>(x) * source.width / width));
            std::copy_n(source.At(sx, sy), 4, out.At(x, y));
        }
    }
    return out;
}

}  // namespace stiltwork::printfile
