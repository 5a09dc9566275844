#pragma once
// How a mesh is placed on the printer's screen: the modes the machine, profile and plate records
// carry as small integers, typed where the JSON is read. Values outside the named ones are
// kept as they came (a record written back keeps them) and act as described per mode.
#include "geometry/boundaries.hpp"

#include <cstdint>
#include <utility>

namespace stiltwork::geometry {

// Where mesh coordinates put the model on the screen.
enum class Centring : std::uint8_t {
    CentreBox = 0,         // the mesh's bounding box is centred on the screen
    FromScreenCentre = 1,  // mesh coordinates are taken relative to the screen centre
    FromCorner = 2,        // mesh coordinates are taken from the screen's bottom-left corner
};

// The turn of the layer image on the screen; any value but None turns the outlines by a
// quarter, and Quarter and ThreeQuarters swap the footprint's width and height.
enum class Rotation : std::uint8_t {
    None = 0,           // as sliced
    Quarter = 1,        // a quarter turn
    Half = 2,           // drawn with a quarter turn; the footprint keeps its width and height
    ThreeQuarters = 3,  // drawn with a quarter turn; width and height swapped
};

inline bool Turned(Rotation r) { return r != Rotation::None; }
inline bool SwapsSides(Rotation r) { return r == Rotation::Quarter || r == Rotation::ThreeQuarters; }

// The pixel offsets that place the box on a screen of width × height pixels (pixel sizes in
// mm) for the layer drawer, which puts mesh Y upwards: Boundaries::OffsetCalc3D with the modes
// typed.
inline std::pair<float, float> OffsetOnScreen(const Boundaries& box, Centring mode, double xPixel, double yPixel,
                                              int height, int width, Rotation rotate) {
    return box.OffsetCalc3D(static_cast<std::uint8_t>(mode), xPixel, yPixel, height, width,
                            static_cast<std::uint8_t>(rotate));
}

}  // namespace stiltwork::geometry
