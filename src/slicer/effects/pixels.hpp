#pragma once
// The effects work in place on 4-byte pixels: RGBA for ordinary screens, and for the packed
// monochrome screens one 4-byte word holding three gray pixels, seen as one pixel of an image a
// third as wide.
#include <cstdint>
#include <span>

namespace stiltwork::slicer::effects {

struct Rgb {
    std::uint8_t R = 0, G = 0, B = 0;
    std::uint8_t operator[](int i) const { return i == 0 ? R : i == 1 ? G : B; }
};

struct Image4 {
    std::span<std::uint8_t> Pix;  // W·H·4 bytes (a shorter buffer is only touched where it holds pixels)
    int W = 0;
    int H = 0;

    size_t PixelCount() const { return Pix.size() / 4; }
};

// The checkerboard that spreads partial dimming over alternate pixels, alternating with the
// layer so that neighbouring layers dim complementary pixels. `index` is the pixel's linear
// index; on screens of odd width the column parity therefore shifts by one every row.
inline bool InCheckerboard(size_t index, int row, int layer) { return (index + size_t(row) + size_t(layer)) % 2 == 0; }

}  // namespace stiltwork::slicer::effects
