#pragma once
// The run-length RGB15 preview pictures of the ChiTu-family files: little-endian words with
// red in bits 11-15, green in 6-10, blue in 0-4; bit 5 says a count word follows.
#include "printfile/binary.hpp"
#include "printfile/image.hpp"

namespace stiltwork::printfile {

Bytes EncodeRgb15(const RgbaImage& image);

// Pixels beyond the image are dropped; pixels the stream does not reach stay transparent black.
RgbaImage DecodeRgb15(std::span<const std::uint8_t> bytes, int width, int height);

}  // namespace stiltwork::printfile
