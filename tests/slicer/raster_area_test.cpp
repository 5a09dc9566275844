// Sliced and painted layers light exactly the cross-section of the solid: the lit area of every
// canvas layout matches the loops' own area to within one pixel row of perimeter.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "slice_support.hpp"
#include "slicer/raster/canvas.hpp"
#include "slicer/raster/packed_bits.hpp"
#include "slicer/slice/slicer.hpp"

namespace stiltwork::slicer {
namespace {

using raster::Color;
using testmesh::Builder;

constexpr int kSize = 720;        // canvas side, pixels (fits every packed layout's rules)
constexpr double kPixel = 0.047;  // mm per pixel: edges fall between pixel boundaries

struct Loop {
    slice::Points points;
    bool filled;
    double area;  // mm², absolute
};

double Shoelace(const slice::Points& p) {
    double a = 0;
    for (std::size_t i = 0; i < p.size(); ++i) {
        const auto& s = p[i];
        const auto& t = p[(i + 1) % p.size()];
        a += double(s.X1) * t.Y1 - double(t.X1) * s.Y1;
    }
    return std::abs(a) / 2;
}

double Perimeter(const slice::Points& p) {
    double l = 0;
    for (std::size_t i = 0; i < p.size(); ++i) {
        const auto& s = p[i];
        const auto& t = p[(i + 1) % p.size()];
        l += std::hypot(double(t.X1) - s.X1, double(t.Y1) - s.Y1);
    }
    return l;
}

// Lit area in pixels, read back through each layout.
double LitArea(int mode, const std::vector<std::uint8_t>& pix) {
    double sum = 0;
    const std::size_t n = std::size_t(kSize) * kSize;
    switch (mode) {
        case raster::Gray8Canvas:
            for (auto b : pix) sum += b / 255.0;
            break;
        case raster::Gray3bitCanvas:
            for (std::size_t i = 0; i < n; ++i) sum += raster::Get3bit(pix.data(), i) / 7.0;
            break;
        case raster::Gray3bitAlphaCanvas:
            for (std::size_t i = 0; i < n; ++i) sum += raster::Get3bitAlpha(pix.data(), i) / 7.0;
            break;
        case raster::PPPACanvas:
            for (std::size_t i = 0; i < pix.size(); ++i) sum += i % 4 == 3 ? 0 : pix[i] / 255.0;
            break;
        default:
            for (std::size_t i = 0; i < pix.size(); i += 4) sum += pix[i] / 255.0;
    }
    return sum;
}

struct Outcome {
    double exact = 0;      // net loop area, px²
    double perimeter = 0;  // px
    double lit = 0;        // px²
};

// A minimal layer drawer: loops to pixels, largest first, solids white and holes black.
Outcome PaintLayer(const slice::Slicer& s, float z, int mode, bool threshold) {
    std::vector<Loop> loops;
    const std::uint32_t n = s.Mesh().Count();
    EXPECT_TRUE(s.CutLayer(
        [&](const slice::Points& p, bool filled, bool) {
            loops.push_back({p, filled, Shoelace(p)});
        },
        1, 0, n - 1, z));
    std::sort(loops.begin(), loops.end(), [](const Loop& a, const Loop& b) { return a.area > b.area; });
    Outcome o;
    io::Image img = raster::DisplayDriverImg(mode, 0, 0, kSize, kSize);
    auto gc = raster::NewCanvas(mode, 0, 0, kSize, kSize, img.Pix);
    raster::Config cfg;
    cfg.AntiAlias = threshold ? raster::kThresholdPainting : 1;
    gc->SetConfig(cfg);
    for (const Loop& l : loops) {
        o.exact += (l.filled ? 1 : -1) * l.area / (kPixel * kPixel);
        o.perimeter += Perimeter(l.points) / kPixel;
        gc->SetFillColor(l.filled ? Color{255, 255, 255, 255} : Color{0, 0, 0, 255});
        gc->BeginPath();
        for (std::size_t i = 0; i < l.points.size(); ++i) {
            const double x = l.points[i].X1 / kPixel + kSize / 2.0, y = kSize / 2.0 - l.points[i].Y1 / kPixel;
            if (i == 0) gc->MoveTo(x, y);
            else gc->LineTo(x, y);
        }
        gc->Close();
        gc->Fill();
    }
    o.lit = LitArea(mode, img.Pix);
    return o;
}

TEST(RasterArea, LitAreaMatchesCrossSectionInEveryLayout) {
    struct Body {
        const char* name;
        geometry::Mesh mesh;
    };
    std::vector<Body> bodies;
    {
        Builder b;
        b.Sphere({0.3f, -0.2f, 10}, 10, 96, 48);
        bodies.push_back({"sphere", b.Done()});
    }
    {
        Builder b;
        b.Torus({0.1f, 0.2f, 5}, 10.5f, 4.5f, 96, 48);
        bodies.push_back({"torus", b.Done()});
    }
    {
        Builder b;
        b.Box({-12.3f, -11.1f, 0}, {12.1f, 12.7f, 20});
        b.Box({-6.2f, -5.9f, 4}, {6.4f, 7.3f, 16}, true);
        bodies.push_back({"hollow box", b.Done()});
    }
    const int modes[] = {raster::Gray8Canvas, raster::Gray3bitCanvas, raster::Gray3bitAlphaCanvas, raster::PPPACanvas,
                         raster::RGBACanvas};
    for (Body& body : bodies) {
        slice::Slicer s(std::move(body.mesh));
        for (float z : {0.6f, 5.025f, 9.5f, 13.3f, 19.1f}) {
            if (z >= s.Mesh().ZMax) continue;
            for (int mode : modes) {
                for (bool threshold : {false, true}) {
                    SCOPED_TRACE(testing::Message() << body.name << " z " << z << " mode " << mode
                                                    << (threshold ? " threshold" : " coverage"));
                    const Outcome o = PaintLayer(s, z, mode, threshold);
                    ASSERT_GT(o.exact, 1000);
                    // One pixel row of perimeter at most. Tighter where the layout keeps the
                    // coverage: whole bytes keep it all; eight levels most of it; threshold
                    // painting and the two-level 3-bit layout round each edge pixel; the RGBA8888
                    // word layout drops partly covered pixels altogether.
                    EXPECT_NEAR(o.lit, o.exact, o.perimeter);
                    double bound = 0.5;  // straight edges all rounding the same way
                    if (!threshold && (mode == raster::Gray8Canvas || mode == raster::RGBACanvas)) bound = 0.01;
                    if (!threshold && mode == raster::Gray3bitAlphaCanvas) bound = 0.1;
                    if (!threshold && mode == raster::PPPACanvas) bound = 1.0;
                    EXPECT_NEAR(o.lit, o.exact, bound * o.perimeter);
                }
            }
        }
    }
}

}  // namespace
}  // namespace stiltwork::slicer
