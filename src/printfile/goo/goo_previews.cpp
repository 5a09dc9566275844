/*
 * Converts between RGBA pictures and the header's square previews of 16-bit colour words. Encoding
 * takes the nearest source pixel without blending neighbours; decoding yields an opaque picture.
 */
#include "printfile/goo/goo_previews.hpp"

#include <algorithm>

namespace stiltwork::printfile::goo {

Bytes EncodePreview(const std::optional<RgbaImage>& picture, int side) {
    Bytes out(static_cast<size_t>(side) * side * 2, 0);
    if (!picture || picture->Empty()) return out;
    const RgbaImage& p = *picture;
    // The longer side fills the square; the shorter is centred.
    const double scale = std::min(double(side) / p.width, double(side) / p.height);
    // A 400 x 200 picture on side 116 has scale 0.29, so it becomes 116 x 58 and starts at row 29.
    // The lower bound of 1 keeps a very thin picture visible and the divisions by w and h valid.
    const int w = std::clamp(int(p.width * scale + 0.5), 1, side);
    const int h = std::clamp(int(p.height * scale + 0.5), 1, side);
    const int x0 = (side - w) / 2, y0 = (side - h) / 2;
    for (int y = 0; y < h; ++y) {
        // Samples at the centre of the target pixel; the cap guards against reading past the last
        // row.
        const int sy = std::min(p.height - 1, int((y + 0.5) * p.height / h));
        for (int x = 0; x < w; ++x) {
            const int sx = std::min(p.width - 1, int((x + 0.5) * p.width / w));
            const std::uint8_t* c = p.At(sx, sy);
            // Transparent parts of the picture are the black of the square.
            const unsigned a = c[3];
            const unsigned r = c[0] * a / 255, g = c[1] * a / 255, b = c[2] * a / 255;
            const auto word = static_cast<std::uint16_t>((r >> 3) << 11 | (g >> 2) << 5 | b >> 3);
            const size_t at = (static_cast<size_t>(y0 + y) * side + x0 + x) * 2;
            out[at] = static_cast<std::uint8_t>(word >> 8);
            out[at + 1] = static_cast<std::uint8_t>(word);
        }
    }
    return out;
}

RgbaImage DecodePreview(std::span<const std::uint8_t> words, int side) {
    RgbaImage image(side, side);
    // Surplus bytes are ignored, and a short input leaves the remaining pixels as the image was
    // created.
    const size_t count = std::min(words.size() / 2, static_cast<size_t>(side) * side);
    for (size_t i = 0; i < count; ++i) {
        const std::uint16_t w = static_cast<std::uint16_t>(words[2 * i] << 8 | words[2 * i + 1]);
        const std::uint32_t r5 = w >> 11, g6 = (w >> 5) & 0x3F, b5 = w & 0x1F;
        std::uint8_t* p = &image.pixels[i * 4];
        // The top bits repeated below, so white stays white.
        p[0] = static_cast<std::uint8_t>(r5 << 3 | r5 >> 2);
        p[1] = static_cast<std::uint8_t>(g6 << 2 | g6 >> 4);
        p[2] = static_cast<std::uint8_t>(b5 << 3 | b5 >> 2);
        p[3] = 255;
    }
    return image;
}

}  // namespace stiltwork::printfile::goo
