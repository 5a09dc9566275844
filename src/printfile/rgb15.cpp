/*
 * Converts RGBA pictures to a run-length stream of 15-bit colours and back; alpha is not stored.
 * The encoder reduces each pixel to a colour word before comparing, so pixels that differ in their
 * low three bits join one run. The decoder walks the words, widens the colours to eight bits and
 * writes opaque pixels until the picture is full or the bytes end.
 */
#include "printfile/rgb15.hpp"

#include <algorithm>

namespace stiltwork::printfile {

namespace {

constexpr std::uint16_t kRepeatFlag = 0x20;
constexpr int kMaxRun = 4095;

std::uint16_t ColourWord(const std::uint8_t* p) {
    return static_cast<std::uint16_t>((p[0] >> 3) << 11 | (p[1] >> 3) << 6 | (p[2] >> 3));
}

void PutWord(Bytes& out, std::uint16_t w) {
    out.push_back(static_cast<std::uint8_t>(w));
    out.push_back(static_cast<std::uint8_t>(w >> 8));
}

// Takes n from 1 to kMaxRun. Two pixels as plain words cost the same four bytes as a repeat pair,
// so pairs start at three: n = 3 stores the count word 0x3002.
void PutRun(Bytes& out, std::uint16_t colour, int n) {
    if (n == 1) {
        PutWord(out, colour);
    } else if (n == 2) {
        PutWord(out, colour);
        PutWord(out, colour);
    } else {
        PutWord(out, colour | kRepeatFlag);
        PutWord(out, static_cast<std::uint16_t>((n - 1) | 0x3000));
    }
}

}  // namespace

Bytes EncodeRgb15(const RgbaImage& image) {
    Bytes out;
    if (image.Empty()) return out;
    const size_t count = static_cast<size_t>(image.width) * image.height;
    std::uint16_t colour = ColourWord(&image.pixels[0]);
    int run = 0;
    for (size_t i = 0; i < count; ++i) {
        std::uint16_t c = ColourWord(&image.pixels[i * 4]);
        // The first pixel always equals colour, so no run of length 0 is ever flushed.
        if (c != colour || run == kMaxRun) {
            PutRun(out, colour, run);
            colour = c;
            run = 0;
        }
        ++run;
    }
    PutRun(out, colour, run);
    return out;
}

RgbaImage DecodeRgb15(std::span<const std::uint8_t> bytes, int width, int height) {
    // Four bytes describe at most kMaxRun + 1 pixels: a larger picture cannot come from these
    // bytes, and allocating it would let a few header bytes claim gigabytes.
    const std::uint64_t count = static_cast<std::uint64_t>(std::max(width, 0)) * std::max(height, 0);
    if (count > (bytes.size() / 4 + 1) * (kMaxRun + 1)) {
        Fail("preview image {}x{} does not fit its {} bytes", width, height, bytes.size());
    }
    RgbaImage image(width, height);
    size_t pixel = 0;
    for (size_t i = 0; i + 1 < bytes.size() && pixel < count;) {
        std::uint16_t w = static_cast<std::uint16_t>(bytes[i] | bytes[i + 1] << 8);
        i += 2;
        size_t repeat = 1;
        if (w & kRepeatFlag) {
            // A repeat word whose count is cut off ends the picture without drawing its pixel.
            if (i + 1 >= bytes.size()) break;
            repeat = ((bytes[i] | bytes[i + 1] << 8) & 0xFFF) + 1;
            i += 2;
        }
        // The top three bits of each channel refill its low bits, so 31 widens to 255 and 16 to
        // 132.
        const std::uint8_t r = static_cast<std::uint8_t>((w >> 11) << 3 | w >> 13);
        const std::uint8_t g = static_cast<std::uint8_t>((w >> 6) << 3 | ((w >> 8) & 7));
        const std::uint8_t b = static_cast<std::uint8_t>(w << 3 | ((w >> 2) & 7));
        for (; repeat > 0 && pixel < count; --repeat, ++pixel) {
            std::uint8_t* p = &image.pixels[pixel * 4];
            p[0] = r;
            p[1] = g;
            p[2] = b;
            p[3] = 255;
        }
    }
    return image;
}

}  // namespace stiltwork::printfile
