#pragma once
#include "slicer/effects/pixels.hpp"

namespace stiltwork::slicer::effects {

// Cleans faint edge pixels: every colour byte that is not the blank value and lies below
// t percent of (fill + blank) mod 256 becomes the blank value. With white on black, bytes below
// 2.55·t go dark.
void Threshold(Rgb fill, Rgb blank, double t, std::span<std::uint8_t> pixels);

}  // namespace stiltwork::slicer::effects
