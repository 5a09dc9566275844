/*
 * Packs a grey image into one on/off run stream per threshold and rebuilds grey from several such
 * streams. Decoding adds each level's lit pixels into shared counts, which CountsToGray turns into
 * grey values once the levels have been added.
 */
#include "printfile/cbddlp/bit_rle.hpp"

#include "printfile/runs.hpp"

#include <algorithm>

namespace stiltwork::printfile {

namespace {

constexpr std::uint32_t kMaxRun = 125;

void PutRuns(Bytes& out, bool on, std::uint64_t n) {
    while (n > 0) {
        auto run = static_cast<std::uint32_t>(std::min<std::uint64_t>(n, kMaxRun));
        // The top bit says lit and the low seven hold the length: 300 lit pixels become 0xFD,
        // 0xFD, 0xB2, for 125 + 125 + 50.
        out.push_back(static_cast<std::uint8_t>((on ? 0x80 : 0) | run));
        n -= run;
    }
}

}  // namespace

std::uint64_t EncodeBitLevel(const GrayImage& image, std::uint8_t threshold, Bytes& out) {
    std::uint64_t lit = 0;
    ForEachCodeRun(
        image.pixels, [threshold](std::uint8_t v) { return static_cast<std::uint8_t>(v >= threshold); },
        [&](std::uint8_t on, std::uint64_t n) {
            PutRuns(out, on != 0, n);
            if (on) lit += n;
        });
    return lit;
}

size_t AddBitLevel(std::span<const std::uint8_t> data, size_t pos, std::vector<std::uint8_t>& counts) {
    const size_t total = counts.size();
    size_t pixel = 0;
    while (pixel < total) {
        if (pos >= data.size()) Fail("image ended short: {} of {}", pixel, total);
        const std::uint8_t b = data[pos++];
        const size_t n = b & 0x7F;
        // Checked before counting, so a damaged run cannot write past the end of counts.
        if (n > total - pixel) Fail("image ran off the end: {}({}) of {}", pixel, n, total);
        if (b & 0x80) {
            for (size_t i = pixel; i < pixel + n; ++i) ++counts[i];
        }
        pixel += n;
    }
    // The position after this level, where a following one can start.
    return pos;
}

void CheckBitStreamCovers(std::uint64_t bytes, std::uint64_t pixels, std::uint64_t levels) {
    // 1000 pixels in 4 levels need at least 32 bytes, as 32 × 125 = 4000.
    if (bytes * kMaxRun < pixels * levels) {
        Fail("image ended short: {} bytes cannot cover {} pixels in {} levels", bytes, pixels, levels);
    }
}

void CountsToGray(std::vector<std::uint8_t>& counts, int levels) {
    // With 4 levels the step is 64, so a count of 1 gives 63 and 4 gives 255. Zero is kept apart
    // because subtracting 1 would wrap it to 255.
    const int step = 256 / levels;
    for (auto& c : counts) c = c ? static_cast<std::uint8_t>(c * step - 1) : 0;
}

}  // namespace stiltwork::printfile
