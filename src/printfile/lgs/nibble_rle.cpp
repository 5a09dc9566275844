#include "printfile/lgs/nibble_rle.hpp"

#include "printfile/runs.hpp"

#include <algorithm>

namespace stiltwork::printfile::lgs {

Bytes EncodeLayer(const GrayImage& image) {
    Bytes out;
    ForEachCodeRun(
        image.pixels, [](std::uint8_t v) { return static_cast<std::uint8_t>(v & 0xF0); },
        [&](std::uint8_t value, std::uint64_t n) {
            std::uint8_t digits[16];
            int count = 0;
            for (; n > 0; n >>= 4) digits[count++] = static_cast<std::uint8_t>(n & 0x0F);
            while (count > 0) out.push_back(static_cast<std::uint8_t>(value | digits[--count]));
        });
    return out;
}

namespace {

// Calls fn(value, length) for each run of the block; fails before a run could pass the end.
template <class Fn>
std::uint64_t ForEachBlockRun(std::span<const std::uint8_t> data, std::uint64_t total, Fn&& fn) {
    std::uint64_t pixel = 0;
    size_t i = 0;
    while (i < data.size()) {
        const std::uint8_t nibble = data[i] & 0xF0;
        std::uint64_t length = 0;
        for (; i < data.size() && (data[i] & 0xF0) == nibble; ++i) {
            // Absurdly long digit strings saturate instead of wrapping round to a small run.
            length = length > (UINT64_MAX >> 4) ? UINT64_MAX : length * 16 + (data[i] & 0x0F);
        }
        if (length > total - pixel) Fail("{} bytes too many", length - (total - pixel));
        fn(static_cast<std::uint8_t>(nibble | nibble >> 4), pixel, length);
        pixel += length;
    }
    return pixel;
}

}  // namespace

GrayImage DecodeLayer(std::span<const std::uint8_t> data, int width, int height) {
    const std::uint64_t total = static_cast<std::uint64_t>(std::max(width, 0)) * std::max(height, 0);
    // The runs are checked before the picture is allocated, so a short block cannot make a
    // header's size claim memory.
    const std::uint64_t covered = ForEachBlockRun(data, total, [](std::uint8_t, std::uint64_t, std::uint64_t) {});
    if (covered != total) Fail("{} bytes missing of {}\n", total - covered, total);
    GrayImage image(width, height);
    ForEachBlockRun(data, total, [&](std::uint8_t value, std::uint64_t at, std::uint64_t n) {
        std::fill_n(image.pixels.begin() + static_cast<std::ptrdiff_t>(at), n, value);
    });
    return image;
}

}  // namespace stiltwork::printfile::lgs
