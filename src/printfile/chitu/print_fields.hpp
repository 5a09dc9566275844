#pragma once
// Values that the ChiTu-family writers derive from a print in the same way.
#include "printfile/printable.hpp"

#include <cstdint>
#include <string>

namespace stiltwork::printfile::chitu {

// Layer images are coded as runs with lengths of at most 28 bits; no printer has more pixels.
inline constexpr std::uint64_t kMaxLayerPixels = 0x0FFFFFFF;

// The metadata "Machine" when it is text, "default" without it, empty for any other type.
std::string MachineName(const Printable& printable);

// Vendor files keep lifts and speeds as positive numbers; a negative one stands for the default.
inline float OrDefault(float value, float fallback) { return value < 0 ? fallback : value; }

// A random seed for the layer cipher; never 0, which would leave the layers plain.
std::uint32_t DrawSeed();

// The area of one pixel in mm², for the resin volume; 0 for an empty screen.
inline double PixelArea(const printfile::Size& size) {
    return size.X > 0 && size.Y > 0
               ? static_cast<double>(size.Millimeter.X) * size.Millimeter.Y / (static_cast<double>(size.X) * size.Y)
               : 0;
}

}  // namespace stiltwork::printfile::chitu
