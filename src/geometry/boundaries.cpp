/*
 * Grows, shifts and compares float boxes, and turns a box into the pixel offset that places it on
 * a canvas. Update and Merge only widen a box, so its final extent doesn't depend on the order of
 * calls. The axis lengths and both offset calculations read the stored limits directly, so the box
 * must have been filled first.
 */
#include "geometry/boundaries.hpp"

#include <algorithm>
#include <charconv>
#include <string>

namespace stiltwork::geometry {
namespace {

// std::from_chars accepts no leading plus, so one is stripped first. The number must use up the
// whole string: "1.5" gives 1.5, but "1.5mm" gives 0.
float ParseFloat32(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    float v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size()) return 0;
    return v;
}

}  // namespace

void Boundaries::Update(float x, float y, float z) {
    // The stored limit goes first in each call, so a NaN coordinate compares false and leaves it
    // unchanged.
    XMin = std::min(XMin, x), XMax = std::max(XMax, x);
    YMin = std::min(YMin, y), YMax = std::max(YMax, y);
    ZMin = std::min(ZMin, z), ZMax = std::max(ZMax, z);
}

void Boundaries::UpdateFromString(std::string_view x, std::string_view y, std::string_view z) {
    Update(ParseFloat32(x), ParseFloat32(y), ParseFloat32(z));
}

// Merging an empty box changes nothing, because its reversed limits lose every comparison.
void Boundaries::Merge(const Boundaries& o) {
    XMin = std::min(XMin, o.XMin), XMax = std::max(XMax, o.XMax);
    YMin = std::min(YMin, o.YMin), YMax = std::max(YMax, o.YMax);
    ZMin = std::min(ZMin, o.ZMin), ZMax = std::max(ZMax, o.ZMax);
}

void Boundaries::Move(Vertex v) {
    XMin += v.X, XMax += v.X;
    YMin += v.Y, YMax += v.Y;
    ZMin += v.Z, ZMax += v.Z;
}

// A negative d shrinks the box and can push a minimum past its maximum.
Boundaries& Boundaries::Enlarge(float d) {
    XMin -= d, YMin -= d, ZMin -= d;
    XMax += d, YMax += d, ZMax += d;
    return *this;
}

float Boundaries::LongestAxis() const {
    float x = LengthX(), y = LengthY(), z = LengthZ();
    if (x > y && x > z) return x;
    return y > z ? y : z;
}

float Boundaries::ShortestAxis() const {
    float x = LengthX(), y = LengthY(), z = LengthZ();
    if (y > x && x < z) return x;
    if (y < z) return y;
    return z;
}

// Gaps are judged per axis, not diagonally: boxes 1 apart in both X and Y pass for d = 1, although
// their corners are about 1.41 apart.
bool Boundaries::IsCloserThan(const Boundaries& o, float d) const {
    return !(XMin - o.XMax > d || o.XMin - XMax > d || YMin - o.YMax > d || o.YMin - YMax > d || ZMin - o.ZMax > d ||
             o.ZMin - ZMax > d);
}

std::pair<float, float> Boundaries::OffsetCalc(std::uint8_t mode, double xPixel, double yPixel, int height, int width,
                                               std::uint8_t rotate) const {
    if (mode == 2) return {0.0f, 0.0f};
    // The halves are integer divisions, so a height of 5 gives -2.
    if (mode == 1) return {float(width / 2), float(-(height / 2))};
    double xl = double(LengthX()) / xPixel, yl = double(LengthY()) / yPixel;
    double h = height, w = width;
    if (rotate == 1) {
        return {float((h - xl) * 0.5 - XMin / yPixel), float((w - yl) * 0.5 - YMin / xPixel)};
    }
    // A box 200 pixels wide starting at pixel 400 on a 1000 pixel canvas gives (1000 - 200) / 2 -
    // 400 = 0, as it is already centred.
    return {float((w - xl) * 0.5 - XMin / xPixel), float((h - yl) * 0.5 - YMin / yPixel)};
}

std::pair<float, float> Boundaries::OffsetCalc3D(std::uint8_t mode, double xPixel, double yPixel, int height, int width,
                                                 std::uint8_t rotate) const {
    double h = height, w = width;
    if (mode == 2) return {0.0f, float(h)};
    if (mode == 1) return {float(w * 0.5), float(h - h * 0.5)};
    double xl = double(LengthX()) / xPixel, yl = double(LengthY()) / yPixel;
    // Unrotated, this value is subtracted from the height: height 1000, box 200 and minimum at 100
    // give 300, returned as 700.
    double yUnrotated = (h - yl) * 0.5 - YMin / yPixel;
    if (rotate == 1) return {float(yUnrotated), float((w - xl) * 0.5 - XMax / xPixel)};
    return {float((w - xl) * 0.5 - XMin / xPixel), float(h - yUnrotated)};
}

}  // namespace stiltwork::geometry
