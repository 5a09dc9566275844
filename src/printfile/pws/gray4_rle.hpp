#pragma once
// The four-bit gray run-length code of ".pw0" layers, closed by a 16-bit checksum.
#include "printfile/binary.hpp"
#include "printfile/image.hpp"

namespace stiltwork::printfile::pws {

Bytes EncodeGray4(const GrayImage& image);
// Fails on runs past the image, a stream that ends early, a missing or wrong checksum and
// bytes after it.
void DecodeGray4(std::span<const std::uint8_t> data, GrayImage& image);

// The checksum written after a stream, as its 16-bit value.
std::uint16_t Gray4Checksum(std::span<const std::uint8_t> stream);

}  // namespace stiltwork::printfile::pws
