/*
 * Rebuilds a picture row by row as 8-bit RGBA with colour already multiplied by alpha. Gray models
 * become opaque, premultiplied models are copied or cut to their high bytes, and plain-alpha and
 * palette colours pass through one 16-bit multiplication.
 */
#include "io/image/convert.hpp"

#include "core/error.hpp"

namespace stiltwork::io {
namespace {

// Plain 16-bit colour times 16-bit alpha, reduced to the premultiplied byte.
std::uint8_t Premultiply(std::uint32_t c16, std::uint32_t a16) {
    // The largest product, 0xffff * 0xffff, still fits in 32 bits. Colour byte 200 with alpha 128
    // gives 51400 * 32896 / 65535 = 25800, and the shift leaves 100.
    return static_cast<std::uint8_t>((c16 * a16 / 0xffff) >> 8);
}

void PutPlain8(std::uint8_t* q, const std::uint8_t* c, std::uint8_t a) {
    // Times 0x101 widens 255 to exactly 65535, so a fully opaque colour comes back unchanged.
    const std::uint32_t a16 = a * 0x101u;
    for (int k = 0; k < 3; ++k) q[k] = Premultiply(c[k] * 0x101u, a16);
    q[3] = a;
}

std::uint32_t Big16(const std::uint8_t* p) { return static_cast<std::uint32_t>(p[0] << 8 | p[1]); }

}  // namespace

Image ToRGBA(const Image& img) {
    // The loops below index the pixels without further checks and rely on this one.
    if (!img.Consistent()) Fail("image: pixel buffer shorter than the image");
    Image out = NewImage(ColorModel::RGBA, img.Bounds);
    const int w = img.Width();
    for (int y = img.Bounds.Y0; y < img.Bounds.Y1; ++y) {
        const std::uint8_t* p = img.Pix.data() + img.Offset(img.Bounds.X0, y);
        std::uint8_t* q = out.Pix.data() + out.Offset(out.Bounds.X0, y);
        for (int x = 0; x < w; ++x, q += 4) {
            switch (img.Model) {
                case ColorModel::Gray:
                    q[0] = q[1] = q[2] = p[x];
                    q[3] = 255;
                    break;
                case ColorModel::Gray16:
                    // Samples are stored high byte first, so the byte at 2 * x is the 8-bit value.
                    q[0] = q[1] = q[2] = p[2 * x];
                    q[3] = 255;
                    break;
                case ColorModel::RGBA:
                    for (int k = 0; k < 4; ++k) q[k] = p[4 * x + k];
                    break;
                case ColorModel::NRGBA: PutPlain8(q, p + 4 * x, p[4 * x + 3]); break;
                case ColorModel::RGBA64:
                    for (int k = 0; k < 4; ++k) q[k] = p[8 * x + 2 * k];
                    break;
                case ColorModel::NRGBA64: {
                    const std::uint8_t* s = p + 8 * x;
                    const std::uint32_t a16 = Big16(s + 6);
                    // Multiplied at full 16-bit precision; only the result is reduced to a byte.
                    for (int k = 0; k < 3; ++k) q[k] = Premultiply(Big16(s + 2 * k), a16);
                    q[3] = static_cast<std::uint8_t>(a16 >> 8);
                    break;
                }
                case ColorModel::Paletted: {
                    // An index past the palette reads as opaque black rather than past the table.
                    static const std::array<std::uint8_t, 4> kBlack{0, 0, 0, 255};
                    const auto& e = p[x] < img.Palette.size() ? img.Palette[p[x]] : kBlack;
                    PutPlain8(q, e.data(), e[3]);
                    break;
                }
            }
        }
    }
    return out;
}

}  // namespace stiltwork::io
