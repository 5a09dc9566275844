/*
 * Converts gray images to and from a stream of runs. Each run starts with a 7-bit code whose top
 * bit tells whether a length of one to four bytes follows, and the length's leading bits tell how
 * many. Coding drops the lowest bit of a gray value, so a round trip is not exact: 200 becomes
 * code 100 and returns as 201. PutRun and DecodeLayer must agree on the length prefixes.
 */
#include "printfile/ctb/ctb_rle.hpp"

#include "printfile/runs.hpp"

#include <algorithm>

namespace stiltwork::printfile::ctb {

namespace {

// The longest length field has four bytes, of which the prefix 1110 takes four bits and leaves 28.
constexpr std::uint64_t kMaxRun = 0x0FFFFFFF;

void PutRun(Bytes& out, std::uint8_t code, std::uint64_t n) {
    if (n == 1) {
        out.push_back(code);
        return;
    }
    // The length is stored high byte first under its prefix: 300 pixels (0x12C) of code 0x7F
    // become FF 81 2C.
    out.push_back(code | 0x80);
    if (n <= 0x7F) {
        out.push_back(static_cast<std::uint8_t>(n));
    } else if (n <= 0x3FFF) {
        out.push_back(static_cast<std::uint8_t>(0x80 | (n >> 8)));
        out.push_back(static_cast<std::uint8_t>(n));
    } else if (n <= 0x1FFFFF) {
        out.push_back(static_cast<std::uint8_t>(0xC0 | (n >> 16)));
        out.push_back(static_cast<std::uint8_t>(n >> 8));
        out.push_back(static_cast<std::uint8_t>(n));
    } else {
        out.push_back(static_cast<std::uint8_t>(0xE0 | (n >> 24)));
        out.push_back(static_cast<std::uint8_t>(n >> 16));
        out.push_back(static_cast<std::uint8_t>(n >> 8));
        out.push_back(static_cast<std::uint8_t>(n));
    }
}

}  // namespace

EncodedLayer EncodeLayer(const GrayImage& image) {
    EncodedLayer out;
    // No run is longer than the image, so this one check keeps every length out of the prefix
    // bits.
    if (image.pixels.size() > kMaxRun) Fail("layer image of {} pixels is too large for a CTB run", image.pixels.size());
    ForEachCodeRunOfImage(
        image, [](std::uint8_t v) { return static_cast<std::uint8_t>(v >> 1); },
        [&](std::uint8_t code, std::uint64_t n) {
            PutRun(out.data, code, n);
            // Counts by code, not by gray value: a pixel of gray 1 has code 0 and is not lit.
            if (code) out.litPixels += n;
        });
    return out;
}

GrayImage DecodeLayer(std::span<const std::uint8_t> data, int width, int height) {
    GrayImage image(width, height);
    const std::uint64_t total = image.pixels.size();
    std::uint64_t pixel = 0;
    size_t i = 0;
    auto next = [&]() -> std::uint8_t {
        if (i >= data.size()) Fail("corrupted RLE data: stream ends inside a run length");
        return data[i++];
    };
    while (i < data.size()) {
        const std::uint8_t b = data[i++];
        const std::uint8_t code = b & 0x7F;
        std::uint64_t n = 1;
        if (b & 0x80) {
            const std::uint8_t l = next();
            if ((l & 0x80) == 0) {
                n = l;
            } else if ((l & 0xC0) == 0x80) {
                n = static_cast<std::uint64_t>(l & 0x3F) << 8 | next();
            } else if ((l & 0xE0) == 0xC0) {
                n = static_cast<std::uint64_t>(l & 0x1F) << 16;
                n |= static_cast<std::uint64_t>(next()) << 8;
                n |= next();
            } else if ((l & 0xF0) == 0xE0) {
                n = static_cast<std::uint64_t>(l & 0x0F) << 24;
                n |= static_cast<std::uint64_t>(next()) << 16;
                n |= static_cast<std::uint64_t>(next()) << 8;
                n |= next();
            } else {
                Fail("corrupted RLE data");
            }
        }
        // pixel never exceeds total, so the subtraction cannot wrap. The check has to come before
        // the fill, which would otherwise write past the image.
        if (n > total - pixel) {
            Fail("corrupted RLE data: run of {} pixels at pixel {} passes the image end ({})", n, pixel, total);
        }
        // Code 127 gives 255, so full white survives the round trip. Code 0 is handled apart
        // because the formula would turn black into 1.
        const std::uint8_t gray = code == 0 ? 0 : static_cast<std::uint8_t>(code * 2 + 1);
        std::fill_n(image.pixels.begin() + static_cast<std::ptrdiff_t>(pixel), n, gray);
        pixel += n;
    }
    // Vendor slicers may stop a layer after its last lit run: the pixels the stream does not
    // reach stay black, so such files still convert.
    return image;
}

}  // namespace stiltwork::printfile::ctb
