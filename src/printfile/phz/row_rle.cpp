/*
 * Converts gray pictures to and from a byte stream in which a byte with the top bit set gives a
 * value and one pixel of it, and a byte without it repeats that value.
 */
#include "printfile/phz/row_rle.hpp"

#include "printfile/runs.hpp"

#include <algorithm>

namespace stiltwork::printfile::phz {

namespace {

constexpr std::uint64_t kMaxRepeat = 125;

// n must be at least 1, or n - 1 wraps around. The value byte covers the first pixel: 300 pixels
// of code 124 become 0xFC, 125, 125, 49.
void PutRun(Bytes& out, std::uint8_t code, std::uint64_t n) {
    out.push_back(static_cast<std::uint8_t>(0x80 | code));
    for (std::uint64_t rest = n - 1; rest > 0;) {
        const std::uint64_t chunk = std::min(rest, kMaxRepeat);
        out.push_back(static_cast<std::uint8_t>(chunk));
        rest -= chunk;
    }
}

}  // namespace

EncodedRows EncodeRows(const GrayImage& image) {
    EncodedRows out;
    if (image.Empty()) return out;
    const size_t width = static_cast<size_t>(image.width);
    const size_t half = width / 2;
    auto emit = [&](std::uint8_t code, std::uint64_t n) {
        PutRun(out.data, code, n);
        if (code) out.litPixels += n;
    };
    for (int y = 0; y < image.height; ++y) {
        std::span<const std::uint8_t> row(image.pixels.data() + static_cast<size_t>(y) * width, width);
        // Printers decode each half row on its own, so no run may cross the middle column.
        if (half > 0) ForEachCodeRun(row.first(half), RowCode, emit);
        // An odd width gives the second half the extra pixel: 5 splits into 2 and 3.
        ForEachCodeRun(row.subspan(half), RowCode, emit);
    }
    return out;
}

GrayImage DecodeRows(std::span<const std::uint8_t> data, int width, int height) {
    const std::uint64_t total = static_cast<std::uint64_t>(std::max(width, 0)) * std::max(height, 0);
    // Each byte stands for at most 125 pixels: refuse a picture the stream cannot fill before
    // allocating it.
    if (total > data.size() * kMaxRepeat) Fail("expected {} pixels, saw at most {}", total, data.size() * kMaxRepeat);
    GrayImage image(width, height);
    std::uint64_t pixel = 0;
    std::uint8_t value = 0;
    for (const std::uint8_t b : data) {
        std::uint64_t n = b;
        if (b & 0x80) {
            // The lowest code bit is doubled to fill eight bits: 0x85 carries code 5 and gives 11.
            // Codes 126 and 127 give 252 and 255, and both end as 255.
            unsigned v = ((b & 0x7Fu) << 1 | (b & 1u)) & 0xFFu;
            value = static_cast<std::uint8_t>(v > 251 ? 255 : v);
            n = 1;
        }
        // Once the picture is full, total - pixel must not be computed, as it could wrap around.
        if (pixel < total) {
            std::fill_n(image.pixels.begin() + static_cast<std::ptrdiff_t>(pixel), std::min(n, total - pixel), value);
        }
        pixel += n;
    }
    if (pixel != total) Fail("expected {} pixels, saw {}", total, pixel);
    return image;
}

}  // namespace stiltwork::printfile::phz
