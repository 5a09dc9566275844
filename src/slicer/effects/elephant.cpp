/*
 * Finds the rim of every lit area by scanning rows and columns from both ends, then dims what was
 * marked. Marking and dimming are separate passes: a pixel reached by several scans is dimmed
 * once, and an amount of 0 cannot turn lit pixels dark while later scans still test them.
 */
#include "slicer/effects/elephant.hpp"

#include "slicer/effects/units.hpp"

#include <algorithm>
#include <vector>

namespace stiltwork::slicer::elephant {

void Dimming(effects::Image4 image, const Settings& s, int layer) {
    if (s.ElephantType == 0 || s.XPixelSize <= 0 || s.Thickness <= 0) return;
    const int w = effects::WholeSteps(s.ElephantBorder, s.XPixelSize);
    if (w == 0) return;
    // Thickness is in µm, hence the division: 0.5 mm at 50 µm gives n = 10, and layer 10 is still
    // dimmed.
    const int n = effects::WholeSteps(s.ElephantThickness, s.Thickness / 1000);
    if (layer > n) return;
    const int W = image.W, H = image.H;
    if (W <= 0 || H <= 0 || image.PixelCount() < size_t(W) * size_t(H)) return;

    std::uint8_t* pix = image.Pix.data();
    auto lit = [&](long i) { return pix[size_t(i) * 4] != 0; };
    std::vector<std::uint8_t> mark(size_t(W) * H, 0);
    // One scan along a line of `count` pixels from `start` with the given step: every rim
    // starts at a lit pixel after an unlit one and covers up to w + 1 lit pixels.
    auto scan = [&](long start, long step, int count) {
        // Starts at 1 because the first pixel has no predecessor: material touching the image
        // border gets no rim from that side.
        for (int k = 1; k < count; ++k) {
            long i = start + step * k;
            if (!lit(i) || lit(i - step)) continue;
            for (int m = 0; m <= w && k + m < count && lit(i + step * m); ++m) mark[size_t(i + step * m)] = 1;
        }
    };
    for (int y = 0; y < H; ++y) {
        scan(long(y) * W, 1, W);
        scan(long(y) * W + W - 1, -1, W);
    }
    for (int x = 0; x < W; ++x) {
        scan(x, W, H);
        scan(long(H - 1) * W + x, -W, H);
    }

    const int amount = std::clamp(s.ElephantAmount, 0, 255);
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            const size_t i = size_t(y) * W + x;
            if (!mark[i]) continue;
            std::uint8_t* p = pix + i * 4;
            if (s.ElephantType != 1 || effects::InCheckerboard(i, y, layer))
                for (int c = 0; c < 3; ++c) p[c] = std::uint8_t(p[c] * amount / 255);
            // Set for every marked pixel, including those the checkerboard leaves at full light.
            p[3] = 255;
        }
    }
}

}  // namespace stiltwork::slicer::elephant
