#pragma once
// Windows bitmap files for printer hosts that take BMP layers: 8-bit gray (and paletted)
// pictures with a palette, colour pictures as 24-bit BGR without alpha (a layer canvas never
// uses its alpha byte). The reader takes uncompressed 8-, 24- and 32-bit bitmaps.
#include <cstdint>
#include <span>

#include "io/image/byte_sink.hpp"
#include "io/image/image.hpp"

namespace stiltwork::io {

void EncodeBMP(ByteSink& out, const Image& img);

bool LooksLikeBMP(std::span<const std::uint8_t> bytes);
// Throws Error "bmp: ..." for malformed or unsupported files.
Image DecodeBMP(std::span<const std::uint8_t> bytes);

}  // namespace stiltwork::io
