/*
 * Sizes, checks and creates in-memory pictures, whose pixels are rows of bytes reached through a
 * bounds rectangle and a stride. BytesPerPixel is the base of the arithmetic: NewImage derives the
 * stride from it, Consistent measures the buffer against it, and Opaque finds the alpha bytes with
 * it. WrapImage takes bytes and stride as given, so Consistent has to pass before Opaque or an
 * encoder walks them.
 */
#include "io/image/image.hpp"

#include <cstddef>
#include <limits>

#include "core/error.hpp"

namespace stiltwork::io {

// Larger pictures than this are refused rather than allocated: the biggest printer screens
// (16K) need about half of it in RGBA.
constexpr std::size_t kMaxImageBytes = std::size_t{1} << 32;

std::string_view ColorModelName(ColorModel model) {
    switch (model) {
        case ColorModel::Gray: return "Gray";
        case ColorModel::Gray16: return "Gray16";
        case ColorModel::RGBA: return "RGBA";
        case ColorModel::NRGBA: return "NRGBA";
        case ColorModel::RGBA64: return "RGBA64";
        case ColorModel::NRGBA64: return "NRGBA64";
        case ColorModel::Paletted: return "Paletted";
    }
    return "unknown";
}

int BytesPerPixel(ColorModel model) {
    switch (model) {
        case ColorModel::Gray:
        case ColorModel::Paletted: return 1;
        case ColorModel::Gray16: return 2;
        case ColorModel::RGBA:
        case ColorModel::NRGBA: return 4;
        case ColorModel::RGBA64:
        case ColorModel::NRGBA64: return 8;
    }
    return 1;
}

bool Image::Consistent() const {
    if (Bounds.Dx() < 0 || Bounds.Dy() < 0) return false;
    if (Bounds.Empty()) return true;
    const std::size_t row = static_cast<std::size_t>(Bounds.Dx()) * BytesPerPixel(Model);
    if (Stride < 0 || static_cast<std::size_t>(Stride) < row) return false;
    // The last row needs only its pixels, not the padding up to the stride: a 10x3 RGBA picture
    // with stride 64 needs 64 * 2 + 40 = 168 bytes.
    return Pix.size() >= static_cast<std::size_t>(Stride) * (Bounds.Dy() - 1) + row;
}

bool Image::Opaque() const {
    switch (Model) {
        case ColorModel::Gray:
        case ColorModel::Gray16: return true;
        case ColorModel::Paletted:
            // Judged by the palette entries alone, so a transparent colour that no pixel uses
            // still gives false.
            for (const auto& c : Palette) {
                if (c[3] != 255) return false;
            }
            return true;
        case ColorModel::RGBA:
        case ColorModel::NRGBA:
        case ColorModel::RGBA64:
        case ColorModel::NRGBA64: break;
    }
    const int bpp = BytesPerPixel(Model);
    // Alpha is the last channel: byte 3 of 4, or bytes 6 and 7 of 8, where both must be 255.
    const int alpha = bpp == 4 ? 3 : 6;
    for (int y = Bounds.Y0; y < Bounds.Y1; ++y) {
        const std::uint8_t* row = Pix.data() + Offset(Bounds.X0, y);
        for (int x = 0; x < Width(); ++x) {
            const std::uint8_t* p = row + static_cast<std::size_t>(x) * bpp;
            if (p[alpha] != 255 || (bpp == 8 && p[alpha + 1] != 255)) return false;
        }
    }
    return true;
}

Image NewImage(ColorModel model, Rect bounds) {
    const long long w = static_cast<long long>(bounds.X1) - bounds.X0;
    const long long h = static_cast<long long>(bounds.Y1) - bounds.Y0;
    const long long bpp = BytesPerPixel(model);
    // The row test comes first: it makes the stride fit an int and keeps w * h within 64 bits for
    // the size test, which divides the limit instead of multiplying further.
    const bool huge = w > 0 && h > 0 &&
                      (w * bpp > std::numeric_limits<int>::max() ||
                       static_cast<unsigned long long>(w * h) > kMaxImageBytes / static_cast<unsigned long long>(bpp));
    if (w < 0 || h < 0 || huge) {
        Fail("rectangle has huge or negative dimensions");
    }
    Image img;
    img.Model = model;
    img.Bounds = bounds;
    img.Stride = static_cast<int>(w * bpp);
    img.Pix.assign(static_cast<std::size_t>(w * h * bpp), 0);
    return img;
}

Image WrapImage(ColorModel model, Rect bounds, int stride, std::vector<std::uint8_t> pix) {
    Image img;
    img.Model = model;
    img.Bounds = bounds;
    img.Stride = stride;
    img.Pix = std::move(pix);
    return img;
}

}  // namespace stiltwork::io
