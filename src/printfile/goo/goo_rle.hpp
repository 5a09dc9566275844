#pragma once
// The chunk code of ".goo" layer images: the image's rows joined into one pixel sequence, cut into
// runs of black (kind 00), white (11) or one grey value (01), and differences from the previous
// pixel (10) that keep anti-aliased edges short. The layer's data is 0x55, the chunks and a
// checksum: the complement of the 8-bit sum of the chunk bytes.
#include "printfile/binary.hpp"
#include "printfile/image.hpp"

namespace stiltwork::printfile::goo {

struct EncodedLayer {
    Bytes data;                   // 0x55, the chunks, the checksum
    std::uint64_t litPixels = 0;  // pixels that are not black
};

// Runs for black, white and grey; a grey run of up to 255 pixels whose value is within 15 of the
// previous pixel's is a difference chunk instead (one or two bytes).
EncodedLayer EncodeLayer(const GrayImage& image);

// ~(sum & 0xFF) of the chunk bytes.
std::uint8_t Checksum(std::span<const std::uint8_t> chunks);

// Fails when the data does not start with 0x55, its checksum is wrong, a chunk is cut off, a
// difference leaves 0-255, or the chunks give more or fewer pixels than width x height: printing
// such a layer would cure a wrong shape.
GrayImage DecodeLayer(std::span<const std::uint8_t> data, int width, int height);

}  // namespace stiltwork::printfile::goo
