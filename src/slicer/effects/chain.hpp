#pragma once
// The effect chains a painted layer goes through before it is saved, driven by the job's
// options: threshold, between-layer ramps (colour screens), interior and rim dimming, barrel
// correction and the light mask.
#include "slicer/options.hpp"

#include <span>

namespace stiltwork::slicer {

namespace aa {
class AntiAlias;
}

// Whether the RGBA chain leaves every pixel as painted for this job: no between-layer ramps,
// threshold, dimming, rim dimming, barrel correction or mask. A gray layer of such a job needs
// no colour canvas.
bool RGBAChainIdle(const Options& o);
// RGBA canvases (one pixel per 4 bytes, PWidth × PHeight).
void ApplyRGBAChain(const Options& o, int layer, std::span<std::uint8_t> pix, aa::AntiAlias* antiAlias);
// Canvases of three gray pixels per word (PWidth / 3 words per row). `bgra` tells the word
// layout, needed to correct the barrel distortion on the logical pixels.
void ApplyGrayChain(const Options& o, int layer, std::span<std::uint8_t> pix, bool bgra);

}  // namespace stiltwork::slicer
