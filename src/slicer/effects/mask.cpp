/*
 * Scales colour bytes by the matching mask byte over 255, in whole pixels: 200 under a mask value
 * of 128 becomes 100.
 */
#include "slicer/effects/mask.hpp"

#include <algorithm>

namespace stiltwork::slicer::mask {

void Apply(std::span<std::uint8_t> pixels, std::span<const std::uint8_t> mask) {
    const size_t n = std::min(pixels.size(), mask.size()) / 4 * 4;
    for (size_t i = 0; i < n; i += 4)
        for (int c = 0; c < 3; ++c) pixels[i + c] = std::uint8_t(unsigned(pixels[i + c]) * mask[i + c] / 255);
}

}  // namespace stiltwork::slicer::mask
