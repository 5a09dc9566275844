#pragma once
// Pixel buffers the print files exchange: 8-bit gray layer images and RGBA previews.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace stiltwork::printfile {

using std::size_t;

struct GrayImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;  // row by row, one byte per pixel

    GrayImage() = default;
    GrayImage(int w, int h) : width(w), height(h), pixels(static_cast<size_t>(w) * h, 0) {}
    bool Empty() const { return width <= 0 || height <= 0; }
    std::uint8_t At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

struct RgbaImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;  // row by row, R G B A

    RgbaImage() = default;
    RgbaImage(int w, int h) : width(w), height(h), pixels(static_cast<size_t>(w) * h * 4, 0) {}
    bool Empty() const { return width <= 0 || height <= 0; }
    std::uint8_t* At(int x, int y) { return &pixels[(static_cast<size_t>(y) * width + x) * 4]; }
    const std::uint8_t* At(int x, int y) const {
        return &pixels[(static_cast<size_t>(y) * width + x) * 4];
    }
};

// Nearest-neighbour scaling, used where a format stores previews of a fixed size.
RgbaImage ScaleNearest(const RgbaImage& source, int width, int height);

}  // namespace stiltwork::printfile
