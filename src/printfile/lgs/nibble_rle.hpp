#pragma once
// The four-bit run-length code of Longer layers: a run of n pixels of high nibble v is the
// base-16 digits of n, most significant first, one byte each, every byte v OR digit.
#include "printfile/binary.hpp"
#include "printfile/image.hpp"

namespace stiltwork::printfile::lgs {

Bytes EncodeLayer(const GrayImage& image);

// Fails on runs that would pass the image's end and on blocks that leave pixels unset.
GrayImage DecodeLayer(std::span<const std::uint8_t> data, int width, int height);

}  // namespace stiltwork::printfile::lgs
