/*
 * Turns spans of coverage into canvas bytes, with one Run per pixel layout. CanvasPainter::Paint
 * clips each span to Rect, applies the threshold and calls the virtual Run, which can therefore
 * count on a non-empty range inside the canvas. Full coverage, 65535, writes the colour outright;
 * less is blended with what the canvas holds, except in PPPA mode 1. Colour is kept between paints
 * and starts at 0, so SetColor has to come before the first Paint.
 */
#include "slicer/raster/painters.hpp"

#include <algorithm>
#include <cstring>

#include "core/error.hpp"
#include "core/log.hpp"
#include "slicer/raster/packed_bits.hpp"

namespace stiltwork::slicer::raster {

// For a gray colour c the sum is 3 * 257 * c, so the low byte of the mean is c again: 200 gives
// 51400, which is 0xC8C8, hence 200.
std::uint8_t GrayByte(Color c) {
    const std::uint32_t sum = (c.R + c.G + c.B) * 0x101u;
    return static_cast<std::uint8_t>(sum / 3);
}

void CanvasPainter::Paint(std::span<const Span> spans, bool) {
    const bool threshold = config_.AntiAlias == kThresholdPainting;
    for (const Span& s : spans) {
        if (s.Y < Rect.Y0) continue;
        if (s.Y >= Rect.Y1) break;  // rows arrive in order: nothing below can follow
        const std::int64_t x0 = std::max<std::int64_t>(s.X0, Rect.X0);
        const std::int64_t x1 = std::min<std::int64_t>(s.X1, Rect.X1);
        if (x0 >= x1) continue;
        std::uint32_t alpha = s.Alpha;
        if (threshold) {
            // Coverage 30582 is dropped while 30583 is raised to 65535, so in this mode Run only
            // ever takes its full-coverage path.
            if (alpha < kThresholdAlpha) continue;
            alpha = 65535;
        }
        Run(static_cast<int>(s.Y), static_cast<int>(x0), static_cast<int>(x1), alpha);
    }
}

void Painter8bit::Run(int y, int x0, int x1, std::uint32_t alpha) {
    // Pix addresses the pixel at Rect's top left corner, not at (0, 0), so both coordinates are
    // taken relative to it.
    std::uint8_t* p = Pix + static_cast<std::size_t>(y - Rect.Y0) * Stride + (x0 - Rect.X0);
    const int n = x1 - x0;
    if (alpha == 65535) {
        std::memset(p, gray_, static_cast<std::size_t>(n));
        return;
    }
    for (int i = 0; i < n; ++i) p[i] = GrayOver(p[i], gray_, alpha);
}

namespace {

// Numbers pixels across rows without padding, which is why the packed painters have no stride.
// With a width of 10, row 1 starts at pixel 10, which is bit 30 in the plain 3-bit layout, in the
// middle of a byte.
std::size_t PixelNumber(const io::Rect& r, int y, int x) {
    return static_cast<std::size_t>(y - r.Y0) * static_cast<std::size_t>(r.Dx()) + static_cast<std::size_t>(x - r.X0);
}

}  // namespace

void Painter3bit::Run(int y, int x0, int x1, std::uint32_t alpha) {
    std::size_t n = PixelNumber(Rect, y, x0);
    const std::size_t end = n + static_cast<std::size_t>(x1 - x0);
    for (; n < end; ++n) {
        // Brings the stored 0..7 back to the 8-bit scale, so a lit pixel counts as 224. Painting
        // gray 0 over it at coverage 32768 gives 112, which Set3bit still stores as 7.
        const std::uint32_t current = Get3bit(Pix, n) * 32u;
        Set3bit(Pix, n, alpha == 65535 ? gray_ : GrayOver(current, gray_, alpha));
    }
}

void Painter3bitAlpha::Run(int y, int x0, int x1, std::uint32_t alpha) {
    std::size_t n = PixelNumber(Rect, y, x0);
    const std::size_t end = n + static_cast<std::size_t>(x1 - x0);
    if (alpha != 65535) {
        for (; n < end; ++n) {
            const std::uint32_t current = Get3bitAlpha(Pix, n) * 32u;
            Set3bitAlpha(Pix, n, GrayOver(current, gray_, alpha));
        }
        return;
    }
    // Whole groups of eight pixels are one 4-byte pattern.
    for (; n < end && n % 8 != 0; ++n) Set3bitAlpha(Pix, n, gray_);
    // If pixels remain, n is now a multiple of 8, so n / 2 is the byte offset of its group: pixel
    // 16 starts at byte 8. Setting pixel 7 of the pattern also fills in its fourth byte.
    if (end - n >= 8) {
        std::uint8_t pattern[4] = {0, 0, 0, 0};
        for (std::size_t k = 0; k < 8; ++k) Set3bitAlpha(pattern, k, gray_);
        for (; end - n >= 8; n += 8) std::memcpy(Pix + n / 2, pattern, 4);
    }
    // Fewer than eight pixels are left, starting at a group boundary, so pixel 7 is not reached
    // and the group's fourth byte stays as it was.
    for (; n < end; ++n) Set3bitAlpha(Pix, n, gray_);
}

void PainterPPPA::Run(int y, int x0, int x1, std::uint32_t alpha) {
    const int mode = config_.PppaMode;
    if (mode != 1 && mode != 2) Fail("PPPA mode: is config correct?");
    std::size_t n = PixelNumber(Rect, y, x0);
    const std::size_t end = n + static_cast<std::size_t>(x1 - x0);
    if (mode == 1) {
        const std::uint8_t v = alpha == 65535 ? gray_ : 0;
        for (; n < end; ++n) {
            std::uint8_t* word = Pix + 4 * (n / 3);
            const std::size_t k = n % 3;
            word[k] = v;
            if (k == 2) word[3] = 255;
        }
        return;
    }
    for (; n < end; ++n) {
        std::uint8_t* word = Pix + 4 * (n / 3);
        // The order within a word is reversed: pixel 3 is byte 2 of word 1 and pixel 5 is byte 0.
        // The byte holds a full 8-bit level, so blending needs no rescaling.
        std::uint8_t& b = word[2 - n % 3];
        b = alpha == 65535 ? gray_ : GrayOver(b, gray_, alpha);
        word[3] = 255;
    }
}

namespace {

// RGBAPainter's compositing of one 16-bit channel c at coverage alpha over the byte d.
inline std::uint8_t ChannelOver(std::uint32_t d, std::uint32_t c, std::uint32_t alpha) {
    // The factor 257 widens d to 16 bits. With alpha and c at most 65535 the sum is at most 65535
    // * 65535, which just fits 32 unsigned bits. Example: d = 255, c = 0, alpha = 32768 gives
    // 32767, and the shift leaves 127.
    return static_cast<std::uint8_t>((d * (65535 - alpha) * 257 + alpha * c) / 65535 >> 8);
}

}  // namespace

// The edge pixels of a batch lie on as many rows as it has spans, each on a line of memory of
// its own that blending has to read: asking for all of them first lets the misses overlap
// instead of stalling one after another (at 12K that wait was a sixth of the slicing).
void GrayLayerPainter::Paint(std::span<const Span> spans, bool done) {
    for (const Span& s : spans) {
        // Keeps the address inside the canvas. A span that starts left of Rect only misses the
        // hint; the base Paint still clips and paints it.
        if (s.Y < Rect.Y0 || s.Y >= Rect.Y1 || s.X0 < Rect.X0 || s.X0 >= Rect.X1) continue;
        __builtin_prefetch(Pix + static_cast<std::size_t>(s.Y - Rect.Y0) * Stride + (s.X0 - Rect.X0), 1);
    }
    CanvasPainter::Paint(spans, done);
}

// Needs x1 > x0, since the last stretch is taken from x1 - 1. Bits are ORed in, so marks of
// earlier runs stay. Pixels 100 to 199 from the left edge touch stretches 1 to 3 and set the mask
// 0xE.
void GrayLayerPainter::Mark(int y, int x0, int x1) {
    std::uint64_t* row = marks_ + static_cast<std::size_t>(y - Rect.Y0) * markWords_;
    const unsigned first = static_cast<unsigned>(x0 - Rect.X0) / kStretch,
                   last = static_cast<unsigned>(x1 - 1 - Rect.X0) / kStretch;
    if (first / 64 == last / 64) {  // nearly every run: an edge pixel or a span of one word
        row[first / 64] |= (~0ull >> (63 - last % 64)) & (~0ull << (first % 64));
        return;
    }
    for (unsigned w = first / 64; w <= last / 64; ++w) {
        // Words between the first and the last get all 64 bits; one word spans 4096 pixels.
        const unsigned lo = w == first / 64 ? first % 64 : 0, hi = w == last / 64 ? last % 64 : 63;
        row[w] |= (~0ull >> (63 - hi)) & (~0ull << lo);
    }
}

void GrayLayerPainter::Run(int y, int x0, int x1, std::uint32_t alpha) {
    if (marks_ != nullptr && x1 > x0) Mark(y, x0, x1);
    std::uint8_t* p = Pix + static_cast<std::size_t>(y - Rect.Y0) * Stride + (x0 - Rect.X0);
    const int n = x1 - x0;
    if (alpha == 65535) {
        // The shift undoes the widening by 257, giving the same byte ChannelOver yields at alpha
        // 65535.
        std::memset(p, static_cast<std::uint8_t>(r_ >> 8), static_cast<std::size_t>(n));
        return;
    }
    for (int i = 0; i < n; ++i) p[i] = ChannelOver(p[i], r_, alpha);
}

void RGBAPainter::SetColor(Color c) {
    // Multiplying by 0x101 maps 0..255 onto 0..65535 exactly. The colour's own A is not used:
    // coverage alone decides the blend.
    r_ = c.R * 0x101u;
    g_ = c.G * 0x101u;
    b_ = c.B * 0x101u;
}

void RGBAPainter::Run(int y, int x0, int x1, std::uint32_t alpha) {
    // Stride counts bytes, four per pixel. A mismatch is only logged, and the row address below
    // still uses Stride as given.
    if (Stride != 4 * Rect.Dx()) {
        log::Add("Renderer", log::Error, "raster2d: paint RGBA", "RGBA `stride` is _not_ as expected");
    }
    std::uint8_t* p = Pix + static_cast<std::size_t>(y - Rect.Y0) * Stride + 4 * static_cast<std::size_t>(x0 - Rect.X0);
    const int n = x1 - x0;
    if (alpha == 65535) {
        const std::uint8_t r = static_cast<std::uint8_t>(r_ >> 8), g = static_cast<std::uint8_t>(g_ >> 8),
                           b = static_cast<std::uint8_t>(b_ >> 8);
        for (int i = 0; i < n; ++i, p += 4) {
            p[0] = r;
            p[1] = g;
            p[2] = b;
        }
        return;
    }
    for (int i = 0; i < n; ++i, p += 4) {
        p[0] = ChannelOver(p[0], r_, alpha);
        p[1] = ChannelOver(p[1], g_, alpha);
        p[2] = ChannelOver(p[2], b_, alpha);
    }
}

}  // namespace stiltwork::slicer::raster
