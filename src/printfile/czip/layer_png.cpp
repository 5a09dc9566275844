#include "printfile/czip/layer_png.hpp"

#include "printfile/png.hpp"

namespace stiltwork::printfile::czip {

GrayImage DecodeLayerPng(std::span<const std::uint8_t> png, int width, int height, const std::string& name) {
    // IHDR follows the 8-byte signature: length, type, width, height, bit depth, colour type.
    if (png.size() < 26 || png[24] != 8 || png[25] != 0) Fail("{}: not an 8-bit grayscale PNG", name);
    GrayImage image;
    try {
        image = DecodePngGray(png);
    } catch (const Error& e) {
        Fail("{}: {}", name, e.what());
    }
    if (image.width != width || image.height != height) {
        Fail("{}: image is {}x{}, expected {}x{}", name, image.width, image.height, width, height);
    }
    return image;
}

}  // namespace stiltwork::printfile::czip
