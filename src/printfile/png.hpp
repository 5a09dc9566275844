#pragma once
// PNG pictures inside the zip-based print files: layer images in 8-bit gray, previews in RGBA.
#include "printfile/binary.hpp"
#include "printfile/image.hpp"

#include <string>

namespace stiltwork::printfile {

// Filter None, run-length deflate (core::RunDeflate): layer images are mostly large flat areas,
// which it compresses several times faster than zlib's fastest level, and smaller.
Bytes EncodePng(const GrayImage& image);
// The same, adding up the layer's pixel values on the way (its light) in the same pass.
Bytes EncodePng(const GrayImage& image, std::uint64_t& valueSum);
Bytes EncodePng(const RgbaImage& image);

// 8-bit gray pictures are taken as they are; every other kind is converted through RGBA with
// the gray weights of the layer images. Fails with the decoder's message.
GrayImage DecodePngGray(std::span<const std::uint8_t> bytes);
RgbaImage DecodePngRgba(std::span<const std::uint8_t> bytes);

// Gray value of an RGB pixel as the layer readers compute it.
inline std::uint8_t GrayOf(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
    return static_cast<std::uint8_t>((r * 5035915u + g * 9886790u + b * 1920047u + 32768u) >> 24);
}

}  // namespace stiltwork::printfile
