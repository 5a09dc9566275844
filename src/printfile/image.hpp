#pragma once
// Pixel buffers the print files exchange: 8-bit gray layer images and RGBA previews.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace stiltwork::printfile {

using std::size_t;

// A box of pixels, [x0, x1) by [y0, y1).
struct PixelBox {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

struct GrayImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;  // row by row, one byte per pixel
    // Every pixel outside this box is 0, when the image's maker knows it (a layer drawn in
    // memory knows where it painted); encoders then count the blank runs there without reading
    // them. Unset, the whole image may be lit.
    std::optional<PixelBox> lit;
    // Finer than the box, when the maker kept it: which stretches of kStretch pixels of each row
    // it wrote to, bit (x / kStretch) % 64 of word y * StretchWords(width) + x / (64 * kStretch).
    // Every pixel of a stretch not marked is 0. A plate's layer lights a fifth of its box (the
    // figures' sections and the pillars between them), so encoders skip the rest unread.
    // Read only together with the lit box, and only when it holds StretchWords(width) words for
    // each row (marks of any other size are ignored).
    static constexpr int kStretch = 64;
    static constexpr int StretchWords(int w) { return w <= 0 ? 0 : (w + 64 * kStretch - 1) / (64 * kStretch); }
    std::vector<std::uint64_t> litStretches;
    bool HasStretches() const {
        return lit && !litStretches.empty() &&
               litStretches.size() ==
                   static_cast<size_t>(height > 0 ? height : 0) * static_cast<size_t>(StretchWords(width));
    }

    // The box encoders may read: the lit box held to the image, or the whole image.
    PixelBox LitBox() const {
        if (!lit) return {0, 0, width, height};
        PixelBox b = *lit;
        b.x0 = b.x0 < 0 ? 0 : (b.x0 > width ? width : b.x0);
        b.x1 = b.x1 < b.x0 ? b.x0 : (b.x1 > width ? width : b.x1);
        b.y0 = b.y0 < 0 ? 0 : (b.y0 > height ? height : b.y0);
        b.y1 = b.y1 < b.y0 ? b.y0 : (b.y1 > height ? height : b.y1);
        return b;
    }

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
    const std::uint8_t* At(int x, int y) const { return &pixels[(static_cast<size_t>(y) * width + x) * 4]; }
};

// Nearest-neighbour scaling, used where a format stores previews of a fixed size.
RgbaImage ScaleNearest(const RgbaImage& source, int width, int height);

}  // namespace stiltwork::printfile
