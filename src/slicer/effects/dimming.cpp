#include "slicer/effects/dimming.hpp"

#include "slicer/effects/units.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace stiltwork::slicer::dimming {

namespace {

int DominantByte(effects::Rgb c) {
    if (c.B > c.R && c.B > c.G) return 2;
    if (c.R > c.B && c.R > c.G) return 0;
    return 1;
}

}  // namespace

int DimNumerator(double amount) {
    // 2.55·amount in binary floating point lands just below whole numbers (2.55·20 → 50.999…);
    // amount·255/100 with a tiny guard keeps 20 % at exactly 51.
    int cut = int(std::floor(amount * 255.0 / 100.0 + 1e-9));
    return std::clamp(255 - cut, 0, 255);
}

void Dimming(effects::Image4 image, const Settings& s, int layer) {
    if (s.PixelDiming == 0 || s.DimSkip >= layer || s.XPixelSize <= 0) return;
    const int w = effects::WholeSteps(s.DimBorder, s.XPixelSize);
    if (w <= 0) return;
    const int W = image.W, H = image.H;
    if (W <= 0 || H <= 0 || image.PixelCount() < size_t(W) * size_t(H)) return;

    const int key = DominantByte(s.Fill);
    const std::uint8_t blockValue = s.Fill.R;
    const int r = w / 2 == 0 ? 1 : w;  // square half-size
    const int bs = std::max(w / 2, 1);
    const int num = DimNumerator(s.DimAmount);
    std::uint8_t* pix = image.Pix.data();
    auto at = [&](int x, int y) -> std::uint8_t* { return pix + (size_t(y) * W + x) * 4; };
    // A square that leaves the image is never all lit: edge pixels keep full light.
    auto columnFull = [&](int cx, int cy) {
        if (cx < 0 || cx >= W || cy - r < 0 || cy + r >= H) return false;
        for (int y = cy - r; y <= cy + r; ++y)
            if (at(cx, y)[key] != 255) return false;
        return true;
    };
    auto dim = [&](int x, int y) {
        const size_t index = size_t(y) * W + x;
        if (s.PixelDiming == 1 && !effects::InCheckerboard(index, y, layer)) return;
        std::uint8_t* p = pix + index * 4;
        for (int c = 0; c < 3; ++c) p[c] = std::uint8_t(p[c] * num / 255);
    };

    // Every square test must see the undimmed image (a dimmed neighbour is no longer 255), so
    // the whole image is decided first and dimmed afterwards.
    std::vector<std::uint8_t> dimmable(size_t(W) * H, 0);
    bool any = false;
    for (int by = 3 * bs; by < bs * (H / bs - 2); by += bs) {
        for (int bx = 3 * bs; bx < bs * (W / bs - 2); bx += bs) {
            bool qualifies = true;
            for (int y = by; y < by + bs && qualifies; ++y)
                for (int x = bx; x < bx + bs; ++x)
                    if (at(x, y)[key] != blockValue) {
                        qualifies = false;
                        break;
                    }
            if (!qualifies) continue;
            for (int y = by; y < by + bs; ++y) {
                bool prev = false;
                for (int x = bx; x < bx + bs; ++x) {
                    bool ok;
                    if (prev) {
                        ok = columnFull(x + r, y);
                    } else {
                        ok = true;
                        for (int cx = x - r; cx <= x + r && ok; ++cx) ok = columnFull(cx, y);
                    }
                    dimmable[size_t(y) * W + x] = ok;
                    any = any || ok;
                    prev = ok;
                }
            }
        }
    }
    if (!any) return;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            if (dimmable[size_t(y) * W + x]) dim(x, y);
}

}  // namespace stiltwork::slicer::dimming
