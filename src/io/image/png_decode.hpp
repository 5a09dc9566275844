#pragma once
// PNG decoding (the published format, through libspng) into the picture models the program
// works with: 8-bit gray as Gray, 8-bit truecolour as opaque RGBA, palettes as Paletted,
// anything with an alpha channel or transparency as NRGBA (NRGBA64 at 16 bits).
#include <cstdint>
#include <span>

#include "io/image/image.hpp"

namespace stiltwork::io {

bool LooksLikePNG(std::span<const std::uint8_t> bytes);

// Throws Error "png: ..." for anything that is not a sound PNG, and refuses pictures larger
// than the program ever draws instead of allocating them.
Image DecodePNG(std::span<const std::uint8_t> bytes);

}  // namespace stiltwork::io
