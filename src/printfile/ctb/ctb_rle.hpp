#pragma once
// The 7-bit gray run-length code of CTB layers: one stream over the whole image in row order.
#include "printfile/binary.hpp"
#include "printfile/image.hpp"

namespace stiltwork::printfile::ctb {

struct EncodedLayer {
    Bytes data;
    std::uint64_t litPixels = 0;  // pixels whose code is not 0
};

EncodedLayer EncodeLayer(const GrayImage& image);

// Fails on a run-length field that is corrupt or cut off, on runs past the image's end and on
// a stream that stops before the image is full: such a layer is damaged, and printing it
// would cure a wrong shape.
GrayImage DecodeLayer(std::span<const std::uint8_t> data, int width, int height);

}  // namespace stiltwork::printfile::ctb
