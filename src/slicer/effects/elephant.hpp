#pragma once
// Elephant-foot dimming: the first layers are pressed against the plate and over-cure at their
// rims; the outermost pixels of every outline on those layers get less light.
#include "slicer/effects/pixels.hpp"

namespace stiltwork::slicer::elephant {

struct Settings {
    int ElephantType = 0;          // 0 off, 1 checkerboard, other: every rim pixel
    int ElephantAmount = 0;        // remaining light, out of 255
    double ElephantBorder = 0;     // rim width in mm
    double ElephantThickness = 0;  // affected height in mm
    double Thickness = 0;          // layer thickness in µm
    double XPixelSize = 0;         // mm
};

void Dimming(effects::Image4 image, const Settings& s, int layer);

}  // namespace stiltwork::slicer::elephant
