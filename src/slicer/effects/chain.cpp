/*
 * Runs a painted layer's pixel bytes through the enabled image effects, in place. ApplyRGBAChain
 * and ApplyGrayChain describe their canvas to CommonSteps, which keeps a fixed order: threshold,
 * interior dimming, rim dimming, barrel correction, mask. Only the RGBA chain draws between-layer
 * ramps, ahead of those steps. RGBAChainIdle repeats the switches of these steps, so a step added
 * to the chain needs its condition there too.
 */
#include "slicer/effects/chain.hpp"

#include "slicer/effects/anti_alias.hpp"
#include "slicer/effects/dimming.hpp"
#include "slicer/effects/distortion.hpp"
#include "slicer/effects/elephant.hpp"
#include "slicer/effects/mask.hpp"
#include "slicer/effects/threshold.hpp"

#include <algorithm>

namespace stiltwork::slicer {

namespace {

effects::Rgb ToRgb(const auto& c) { return {std::uint8_t(c.R), std::uint8_t(c.G), std::uint8_t(c.B)}; }

std::span<const std::uint8_t> MaskBytes(const Options& o) {
    return {reinterpret_cast<const std::uint8_t*>(o.Mask.data()), o.Mask.size()};
}

// Threshold, dimming, rim dimming, barrel correction and mask: the steps both chains share.
void CommonSteps(const Options& o, int layer, effects::Image4 img, bool colour, bool bgra, int logicalW) {
    if ((o.AntiAlias3D || o.AntiAlias == 0) && o.AntiAliasThreshold > 0)
        effects::Threshold(ToRgb(o.FillColorRGB), ToRgb(o.BlankColorRGB), double(o.AntiAliasThreshold), img.Pix);
    // A nonzero HatchingType ends the chain after the threshold: no dimming, barrel correction or
    // mask.
    if (o.HatchingType != 0) return;

    dimming::Settings dim{.PixelDiming = int(o.PixelDiming),
                          .DimAmount = double(o.DimAmount),
                          .DimBorder = double(o.DimBorder),
                          .DimSkip = int(o.DimSkip),
                          .XPixelSize = double(o.XPixelSize),
                          .Fill = ToRgb(o.FillColorRGB)};
    dimming::Dimming(img, dim, layer);
    elephant::Settings rim{.ElephantType = int(o.ElephantType),
                           .ElephantAmount = int(o.ElephantAmount),
                           .ElephantBorder = double(o.ElephantBorder),
                           .ElephantThickness = double(o.ElephantThickness),
                           .Thickness = double(o.ThicknessUM),
                           .XPixelSize = double(o.XPixelSize)};
    elephant::Dimming(img, rim, layer);

    // With SupportLayerNumber 5 and ElephantMidExposure set, layers up to 5 skip the barrel
    // correction here but still get the mask.
    const bool midExposureLayer = layer <= int(o.SupportLayerNumber) && o.ElephantMidExposure;
    if (!midExposureLayer && o.Barrel) {
        if (colour) {
            auto fixed = o.Barrel->ApplyFix(img.Pix);
            // Copied back rather than swapped in: the canvas still paints into these bytes.
            std::copy(fixed.begin(), fixed.end(), img.Pix.begin());
        } else {
            // Correct the logical gray pixels, not the packed words.
            const int words = img.W;
            const int H = img.H;
            std::vector<std::uint8_t> gray(size_t(logicalW) * H);
            // Logical pixel 6 is the first of word 2: byte 2 of that word when bgra, else byte 0.
            // The word's fourth byte is not touched.
            auto byteOf = [&](int x, int y) -> std::uint8_t& {
                int k = x % 3;
                return img.Pix[(size_t(y) * words + size_t(x / 3)) * 4 + size_t(bgra ? 2 - k : k)];
            };
            // The whole image is unpacked first because a corrected pixel takes its value from
            // another position, which must still hold its uncorrected value.
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < logicalW; ++x) gray[size_t(y) * logicalW + x] = byteOf(x, y);
            auto fixed = o.Barrel->ApplyFixGray(gray);
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < logicalW; ++x) byteOf(x, y) = fixed[size_t(y) * logicalW + x];
        }
    }
    // Applied last, so the mask lies on screen positions and is not bent by the correction.
    if (!o.Mask.empty()) mask::Apply(img.Pix, MaskBytes(o));
}

}  // namespace

// Leans towards false: HatchingType is not consulted, so a mask makes the job count as busy even
// where hatching ends the chain before it.
bool RGBAChainIdle(const Options& o) {
    return !o.AntiAlias3D && !(o.AntiAlias == 0 && o.AntiAliasThreshold > 0) && o.PixelDiming == 0 &&
           o.ElephantType == 0 && !o.Barrel && o.Mask.empty();
}

void ApplyRGBAChain(const Options& o, int layer, std::span<std::uint8_t> pix, aa::AntiAlias* antiAlias) {
    // Must precede the dimming, which lowers lit bytes so that LitMap would no longer match them.
    // The call can block until the next layer publishes.
    if (o.AntiAlias3D && antiAlias != nullptr) antiAlias->Apply(layer, pix);
    CommonSteps(o, layer, {pix, int(o.PWidth), int(o.PHeight)}, true, false, int(o.PWidth));
}

void ApplyGrayChain(const Options& o, int layer, std::span<std::uint8_t> pix, bool bgra) {
    CommonSteps(o, layer, {pix, int(o.PWidth) / 3, int(o.PHeight)}, false, bgra, int(o.PWidth));
}

}  // namespace stiltwork::slicer
