/*
 * Resamples an image through a per-pixel arctangent mapping. Calc fills the table once and hands
 * it out as const; Fix then reads it for colour (4 channels) or gray (1) and writes to a new
 * buffer, leaving the input as it was. The sign of the factor does not change the mapping, only
 * its direction: positive pulls each output pixel from its mapped position, negative pushes each
 * input pixel there.
 */
#include "slicer/effects/distortion.hpp"

#include <algorithm>
#include <cmath>

namespace stiltwork::slicer::distortion {

namespace {

// Adds the bilinear sample of channel bytes around (x, y) onto `out` (C channels), capping each
// byte at 255. Byte positions are clamped to the buffer.
template <int C>
void Sample(std::span<const std::uint8_t> pix, int w, double x, double y, double* out) {
    const long last = long(pix.size()) - C;
    if (last < 0) return;
    // A whole x visits one column; 4.25 visits columns 4 and 5 with weights 0.75 and 0.25. Rows
    // work the same way.
    for (long i = long(std::floor(x)); i <= long(std::floor(x + 0.99)); ++i) {
        for (long j = long(std::floor(y)); j <= long(std::floor(y + 0.99)); ++j) {
            const double weight = (1 - std::fabs(x - double(i))) * (1 - std::fabs(y - double(j)));
            const long at = std::clamp((j * w + i) * C, 0L, last);
            for (int c = 0; c < C; ++c) out[c] = std::min(255.0, out[c] + weight * pix[size_t(at + c)]);
        }
    }
}

}  // namespace

template <int C>
std::vector<std::uint8_t> Table::Fix(std::span<const std::uint8_t> pixels) const {
    const int w = w_, h = h_;
    std::vector<std::uint8_t> out(pixels.size(), 0);
    if (out.size() < size_t(C)) return out;
    const bool negative = factor_ < 0;
    // Pushing pixels can leave targets that nothing writes to, so alpha is made opaque beforehand
    // and such gaps come out black.
    if (C == 4 && negative)
        for (size_t i = 3; i < out.size(); i += 4) out[i] = 255;
    const long last = long(out.size()) - C;
    auto put = [&](long x, long y, const double* v) {
        const long at = std::clamp((y * w + x) * C, 0L, last);
        for (int c = 0; c < C; ++c) out[size_t(at + c)] = std::uint8_t(v[c]);
    };
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const Source s = from_[size_t(y) * w + x];
            double v[C];
            for (int c = 0; c < C; ++c) v[c] = 0;
            // Alpha starts at the cap, so whatever Sample adds leaves it at 255.
            if (C == 4) v[3] = 255;
            if (s.X < 0 && s.Y < 0) {
                put(x, y, v);  // outside the lens: dark (alpha 255 for colour images)
            } else if (negative) {
                Sample<C>(pixels, w, x, y, v);
                // The target is truncated, 12.7 to 12, and where several pixels share one, the
                // last in row order wins.
                put(long(s.X), long(s.Y), v);
            } else {
                Sample<C>(pixels, w, s.X, s.Y, v);
                put(x, y, v);
            }
        }
    }
    return out;
}

std::shared_ptr<const Table> Table::Calc(int w, int h, double centreX, double centreY, double factor) {
    if (factor == 0 || w <= 0 || h <= 0) return nullptr;
    auto t = std::make_shared<Table>();
    {
        t->w_ = w;
        t->h_ = h;
        t->factor_ = factor;
        t->from_.resize(size_t(w) * size_t(h));
        // For 300 × 400 and a factor of 4, c is 500 / 2 = 250. A pixel 250 from the centre then
        // has r = 1 and k = atan(1) ≈ 0.785, so it maps to about 196 from the centre.
        const double c = std::sqrt((double(w) * w + double(h) * h) / std::fabs(factor));
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const double dx = x - centreX, dy = y - centreY;
                const double r = std::sqrt(dx * dx + dy * dy) / c;
                // The centre itself has r = 0, where atan(r) / r would be 0 / 0; its limit is 1.
                const double k = r == 0 ? 1 : std::atan(r) / r;
                const double sx = centreX + dx * k, sy = centreY + dy * k;
                const bool inside = sx >= 0 && sx < w && sy >= 0 && sy < h;
                t->from_[size_t(y) * w + x] = inside ? Source{float(sx), float(sy)} : Source{-1, -1};
            }
        }
    }
    return t;
}

Source Table::FromWhere(int x, int y) const {
    if (x < 0 || y < 0 || x >= w_ || y >= h_) return {-1, -1};
    return from_[size_t(y) * w_ + x];
}

std::vector<std::uint8_t> Table::ApplyFix(std::span<const std::uint8_t> pixels) const { return Fix<4>(pixels); }

std::vector<std::uint8_t> Table::ApplyFixGray(std::span<const std::uint8_t> gray) const { return Fix<1>(gray); }

}  // namespace stiltwork::slicer::distortion
