#include "slicer/effects/distortion.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <shared_mutex>

namespace stiltwork::slicer::distortion {

namespace {

struct Table {
    int w = 0, h = 0;
    double factor = 0;
    // Source positions in float32: a fraction of a thousandth of a pixel is far below what the
    // bilinear sample can show, and it halves the table (one entry per screen pixel).
    std::vector<Source> from;
};

std::shared_mutex tableMu;
Table table;

// Adds the bilinear sample of channel bytes around (x, y) onto `out` (C channels), capping each
// byte at 255. Byte positions are clamped to the buffer.
template <int C>
void Sample(std::span<const std::uint8_t> pix, int w, double x, double y, double* out) {
    const long last = long(pix.size()) - C;
    if (last < 0) return;
    for (long i = long(std::floor(x)); i <= long(std::floor(x + 0.99)); ++i) {
        for (long j = long(std::floor(y)); j <= long(std::floor(y + 0.99)); ++j) {
            const double weight = (1 - std::fabs(x - double(i))) * (1 - std::fabs(y - double(j)));
            const long at = std::clamp((j * w + i) * C, 0L, last);
            for (int c = 0; c < C; ++c) out[c] = std::min(255.0, out[c] + weight * pix[size_t(at + c)]);
        }
    }
}

template <int C>
std::vector<std::uint8_t> Fix(std::span<const std::uint8_t> pixels) {
    std::shared_lock lock(tableMu);
    if (table.from.empty()) return {pixels.begin(), pixels.end()};
    const int w = table.w, h = table.h;
    std::vector<std::uint8_t> out(pixels.size(), 0);
    if (out.size() < size_t(C)) return out;
    const bool negative = table.factor < 0;
    if (C == 4 && negative)
        for (size_t i = 3; i < out.size(); i += 4) out[i] = 255;
    const long last = long(out.size()) - C;
    auto put = [&](long x, long y, const double* v) {
        const long at = std::clamp((y * w + x) * C, 0L, last);
        for (int c = 0; c < C; ++c) out[size_t(at + c)] = std::uint8_t(v[c]);
    };
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const Source s = table.from[size_t(y) * w + x];
            double v[C];
            for (int c = 0; c < C; ++c) v[c] = 0;
            if (C == 4) v[3] = 255;
            if (s.X < 0 && s.Y < 0) {
                put(x, y, v);  // outside the lens: dark (alpha 255 for colour images)
            } else if (negative) {
                Sample<C>(pixels, w, x, y, v);
                put(long(s.X), long(s.Y), v);
            } else {
                Sample<C>(pixels, w, s.X, s.Y, v);
                put(x, y, v);
            }
        }
    }
    return out;
}

}  // namespace

void Calc(int w, int h, double centreX, double centreY, double factor) {
    Table t;
    if (factor != 0 && w > 0 && h > 0) {
        t.w = w;
        t.h = h;
        t.factor = factor;
        t.from.resize(size_t(w) * size_t(h));
        const double c = std::sqrt((double(w) * w + double(h) * h) / std::fabs(factor));
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const double dx = x - centreX, dy = y - centreY;
                const double r = std::sqrt(dx * dx + dy * dy) / c;
                const double k = r == 0 ? 1 : std::atan(r) / r;
                const double sx = centreX + dx * k, sy = centreY + dy * k;
                const bool inside = sx >= 0 && sx < w && sy >= 0 && sy < h;
                t.from[size_t(y) * w + x] = inside ? Source{float(sx), float(sy)} : Source{-1, -1};
            }
        }
    }
    std::unique_lock lock(tableMu);
    table = std::move(t);
}

bool Active() {
    std::shared_lock lock(tableMu);
    return !table.from.empty();
}

Source FromWhere(int x, int y) {
    std::shared_lock lock(tableMu);
    if (table.from.empty()) return {float(x), float(y)};
    if (x < 0 || y < 0 || x >= table.w || y >= table.h) return {-1, -1};
    return table.from[size_t(y) * table.w + x];
}

std::vector<std::uint8_t> ApplyFix(std::span<const std::uint8_t> pixels) { return Fix<4>(pixels); }

std::vector<std::uint8_t> ApplyFixGray(std::span<const std::uint8_t> gray) { return Fix<1>(gray); }

}  // namespace stiltwork::slicer::distortion
