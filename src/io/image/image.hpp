#pragma once
// In-memory pictures: the layer canvases the rasteriser paints, the pictures read back from
// disk, and the preview pictures. One plain record for every colour model, so the encoders and
// the effects can walk the bytes directly.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace stiltwork::io {

// How Pix is laid out. RGBA holds colour premultiplied by alpha (a layer canvas keeps alpha 0
// and is saved without it), NRGBA holds plain colour and alpha; the 64-bit forms store each
// channel as two bytes, high byte first, as PNG does.
enum class ColorModel : std::uint8_t { Gray, Gray16, RGBA, NRGBA, RGBA64, NRGBA64, Paletted };

std::string_view ColorModelName(ColorModel model);
// Bytes per pixel of a model (Paletted: one index byte).
int BytesPerPixel(ColorModel model);

// Pixel rectangle, half open: x0 <= x < x1, y0 <= y < y1.
struct Rect {
    int X0 = 0, Y0 = 0, X1 = 0, Y1 = 0;

    int Dx() const { return X1 - X0; }
    int Dy() const { return Y1 - Y0; }
    bool Empty() const { return X0 >= X1 || Y0 >= Y1; }
    bool operator==(const Rect&) const = default;
};

struct Image {
    ColorModel Model = ColorModel::Gray;
    Rect Bounds;
    int Stride = 0;  // bytes per row
    std::vector<std::uint8_t> Pix;
    // Paletted only: plain (not premultiplied) R, G, B, A per index.
    std::vector<std::array<std::uint8_t, 4>> Palette;
    // Gray only: every pixel outside this rectangle is 0, when the image's maker knows it (a
    // layer drawn into a reused canvas knows where it painted); the layer encoder then counts
    // the blank there without reading it.
    std::optional<Rect> Lit;

    int Width() const { return Bounds.Dx(); }
    int Height() const { return Bounds.Dy(); }
    // Byte offset of the pixel at (x, y), in the image's own coordinates.
    std::size_t Offset(int x, int y) const {
        return static_cast<std::size_t>(y - Bounds.Y0) * static_cast<std::size_t>(Stride) +
               static_cast<std::size_t>(x - Bounds.X0) * BytesPerPixel(Model);
    }
    // The bytes hold every row the bounds and stride promise.
    bool Consistent() const;
    // True when no pixel is transparent (colour models without alpha are always opaque).
    bool Opaque() const;
};

// A blank (all zero) image of the model; the stride is the natural row length.
Image NewImage(ColorModel model, Rect bounds);
// An image over existing bytes with an explicit stride (packed canvas layouts).
Image WrapImage(ColorModel model, Rect bounds, int stride, std::vector<std::uint8_t> pix);

}  // namespace stiltwork::io
