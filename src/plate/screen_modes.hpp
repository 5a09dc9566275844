#pragma once
// The screen modes of a machine configuration, typed where the JSON is read. Values outside the
// named ones are kept as they came (a configuration written back keeps them) and act as
// described per mode.
#include <cstdint>
#include <string>

namespace stiltwork::plate {

// How layer pixels are packed for the screen's controller.
enum class DisplayController : std::uint8_t {
    Gray = 0,      // one grayscale (RGBA) pixel per screen pixel; also every unknown value
    MonoRGBA = 1,  // monochrome panel: three gray pixels packed into one RGBA8888 pixel
    MonoBGRA = 2,  // monochrome panel: three gray pixels packed into one BGRA8888 pixel
    ThreeBit = 3,  // three-bit panel: packed 3-bit gray with alpha
};

// Packed monochrome panels (three pixels in one; the width must be divisible by 3).
inline bool IsMono(DisplayController d) { return d == DisplayController::MonoRGBA || d == DisplayController::MonoBGRA; }
inline bool Is3bit(DisplayController d) { return d == DisplayController::ThreeBit; }
// "3bit", "BGRA8888", or "RGBA8888" for every other controller.
inline std::string MonoMode(DisplayController d) {
    if (d == DisplayController::ThreeBit) return "3bit";
    if (d == DisplayController::MonoBGRA) return "BGRA8888";
    return "RGBA8888";
}

// Which way the layer image is flipped for the screen.
enum class Mirror : std::uint8_t {
    None = 0,  // as drawn; also every unknown value
    X = 1,     // left and right swapped
    Y = 2,     // top and bottom swapped
    Both = 3,  // both
};

inline bool FlipsX(Mirror m) { return m == Mirror::X || m == Mirror::Both; }
inline bool FlipsY(Mirror m) { return m == Mirror::Y || m == Mirror::Both; }

}  // namespace stiltwork::plate
