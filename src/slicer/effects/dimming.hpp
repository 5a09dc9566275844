#pragma once
// Interior dimming: pixels deeper than the wall width inside solid material get less light, so
// large solid areas cure with less stress while their walls keep full exposure.
#include "slicer/effects/pixels.hpp"

namespace stiltwork::slicer::dimming {

struct Settings {
    int PixelDiming = 0;    // 0 off, 1 checkerboard, other: every interior pixel
    double DimAmount = 0;   // percent of light taken away
    double DimBorder = 0;   // wall width in mm
    int DimSkip = 0;        // layers up to this one are not dimmed
    double XPixelSize = 0;  // mm
    effects::Rgb Fill;      // fill colour: its dominant component is the tested byte
};

// The multiplier numerator over 255: 255 − trunc(2.55·amount), computed exactly.
int DimNumerator(double amount);

void Dimming(effects::Image4 image, const Settings& s, int layer);

}  // namespace stiltwork::slicer::dimming
