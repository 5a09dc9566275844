#include "slicer/effects/threshold.hpp"

#include <array>

namespace stiltwork::slicer::effects {

void Threshold(Rgb fill, Rgb blank, double t, std::span<std::uint8_t> pixels) {
    // The limit is compared exactly (a byte below 127.5 goes, 128 stays for t = 50): a byte is
    // below v·t/100 exactly when 100·byte < v·t.
    std::array<double, 3> limit{};
    for (int c = 0; c < 3; ++c) limit[c] = double((fill[c] + blank[c]) % 256) * t;
    // Per-byte lookup: one table per channel keeps the loop branch-free on large images.
    std::array<std::array<std::uint8_t, 256>, 3> lut{};
    for (int c = 0; c < 3; ++c) {
        for (int v = 0; v < 256; ++v) {
            bool drop = v != blank[c] && double(v) * 100 < limit[c];
            lut[c][v] = drop ? blank[c] : std::uint8_t(v);
        }
    }
    const size_t n = pixels.size() / 4 * 4;
    for (size_t i = 0; i < n; i += 4) {
        pixels[i] = lut[0][pixels[i]];
        pixels[i + 1] = lut[1][pixels[i + 1]];
        pixels[i + 2] = lut[2][pixels[i + 2]];
    }
}

}  // namespace stiltwork::slicer::effects
