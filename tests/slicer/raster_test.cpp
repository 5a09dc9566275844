// Scan converter, painters and canvas layouts, checked pixel by pixel on small outlines.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "slicer/raster/canvas.hpp"
#include "slicer/raster/packed_bits.hpp"
#include "slicer/raster/painters.hpp"
#include "slicer/raster/rasterizer.hpp"

namespace stiltwork::slicer::raster {
namespace {

using Pts = std::vector<std::pair<double, double>>;

const Color kWhite{255, 255, 255, 255};

// The four corners run in the same direction for every square, so two overlapping squares wind
// twice where they overlap. The closing edge back to the first corner is left implied; AddOutline
// and Canvas::Fill supply it.
Pts Square(double x0, double y0, double size) {
    return {{x0, y0}, {x0 + size, y0}, {x0 + size, y0 + size}, {x0, y0 + size}};
}

// Records every span and call, so tests see the scan converter's exact output.
struct Recorder : Painter {
    std::vector<Span> spans;
    int calls = 0;
    bool lastDone = false;
    // Appends the batch to the earlier ones by copying its spans, because the argument is only a
    // view of memory the caller owns. lastDone keeps the flag of the latest call.
    void Paint(std::span<const Span> s, bool done) override {
        spans.insert(spans.end(), s.begin(), s.end());
        ++calls;
        lastDone = done;
    }
    void SetColor(Color) override {}
    // Alpha of pixel (x, y), 0 where no span covers it.
    std::uint32_t At(int x, int y) const {
        // The first span that covers the pixel decides. X1 is exclusive: a span from 5 to 15
        // covers pixels 5 to 14.
        for (const Span& s : spans) {
            if (s.Y == y && s.X0 <= x && x < s.X1) return s.Alpha;
        }
        return 0;
    }
};

// Needs at least one point, since pts[0] is read unchecked. The last Add1 returns to the start and
// so adds the closing edge that the point list omits.
void AddOutline(Rasterizer& r, const Pts& pts) {
    r.Start(ToFixed(pts[0].first, pts[0].second));
    for (std::size_t i = 1; i < pts.size(); ++i) r.Add1(ToFixed(pts[i].first, pts[i].second));
    r.Add1(ToFixed(pts[0].first, pts[0].second));
}

// Puts all outlines into one rasterizer before scanning, so the fill rule applies to them together
// and not to each one alone. With nonZero left false the even-odd rule is used.
Recorder Scan(int w, int h, const std::vector<Pts>& outlines, bool nonZero = false) {
    Rasterizer r(w, h);
    r.UseNonZeroWinding = nonZero;
    for (const Pts& p : outlines) AddOutline(r, p);
    Recorder rec;
    r.Rasterize(rec);
    return rec;
}

struct Canvas {
    io::Image img;
    std::unique_ptr<GraphicContext> gc;
    // The context is created over img.Pix, so the picture can be read from img after each fill.
    // Since gc is declared after img it is destroyed first, and the buffer outlives the context
    // that draws into it.
    Canvas(int mode, int w, int h, Config cfg = {}) : img(DisplayDriverImg(mode, 0, 0, w, h)) {
        gc = NewCanvas(mode, 0, 0, w, h, img.Pix);
        gc->SetConfig(cfg);
    }
    void Fill(const Pts& pts, Color c = kWhite) {
        gc->SetFillColor(c);
        gc->BeginPath();
        gc->MoveTo(pts[0].first, pts[0].second);
        for (std::size_t i = 1; i < pts.size(); ++i) gc->LineTo(pts[i].first, pts[i].second);
        gc->Close();
        gc->Fill();
    }
    // Counts bytes, not pixels. The two agree only in a layout with one byte per pixel, such as
    // Gray8Canvas.
    int Count(std::uint8_t v) const {
        int n = 0;
        for (auto b : img.Pix) n += b == v;
        return n;
    }
};

// Adds the cross product of each edge, with the modulo supplying the edge from the last point to
// the first. A 10 × 10 square at the origin sums to 0 + 100 + 100 + 0 = 200, halved to 100. The
// absolute value makes the result independent of the winding.
double Shoelace(const Pts& p) {
    double s = 0;
    for (std::size_t i = 0; i < p.size(); ++i) {
        const auto& a = p[i];
        const auto& b = p[(i + 1) % p.size()];
        s += a.first * b.second - b.first * a.second;
    }
    return std::abs(s) / 2;
}

// Alpha of every pixel, row by row: span boundaries may differ where the pixels do not.
std::vector<std::uint32_t> Pixels(const Recorder& rec, int w, int h) {
    // Spans are written without a bounds check, so w and h must be the size that was scanned.
    // Where spans overlapped, the later one would win here, while Recorder::At returns the first.
    std::vector<std::uint32_t> px(std::size_t(w) * h, 0);
    for (const Span& s : rec.spans)
        for (auto x = s.X0; x < s.X1; ++x) px[s.Y * w + x] = s.Alpha;
    return px;
}

// Sum of coverage over all spans, in pixels.
double CoveredArea(const Recorder& rec) {
    double sum = 0;
    for (const Span& s : rec.spans) {
        // Dropping the low four bits turns the 16-bit alpha into 12 bits, so full coverage is
        // 65535 >> 4 = 4095 and counts as exactly one pixel. A half, 32776, becomes 2048 and
        // counts as 2048 / 4095, about 0.5001.
        std::uint32_t a12 = s.Alpha >> 4;
        sum += double(s.X1 - s.X0) * a12 / 4095.0;
    }
    return sum;
}

TEST(Rasterizer, WholePixelSquareLightsExactlyItsPixels) {
    Canvas c(Gray8Canvas, 30, 30);
    c.Fill(Square(5, 7, 10));
    EXPECT_EQ(c.Count(255), 100);
    // The canvas has 30 × 30 = 900 bytes and 100 are lit, so 800 must stay 0. Together the two
    // counts rule out any partly covered pixel along the border.
    EXPECT_EQ(c.Count(0), 800);
    for (int y = 7; y < 17; ++y)
        for (int x = 5; x < 15; ++x) ASSERT_EQ(c.img.Pix[y * 30 + x], 255) << x << "," << y;

    Recorder rec = Scan(30, 30, {Square(5, 7, 10)});
    ASSERT_FALSE(rec.spans.empty());
    for (const Span& s : rec.spans) EXPECT_EQ(s.Alpha, 65535u);
}

TEST(Rasterizer, HalfPixelSquareGivesExactEdgeAndCornerCoverage) {
    // The square runs from 2.5 to 12.5 in x and from 3.5 to 13.5 in y. Columns 2 and 12 and rows 3
    // and 13 are therefore half covered, and a corner pixel gets 0.5 × 0.5 = 0.25 of full alpha.
    Recorder rec = Scan(20, 20, {Square(2.5, 3.5, 10)});
    EXPECT_EQ(rec.At(2, 3), 16388u);  // corner: a quarter
    EXPECT_EQ(rec.At(12, 13), 16388u);
    EXPECT_EQ(rec.At(2, 8), 32776u);   // left edge: a half
    EXPECT_EQ(rec.At(7, 3), 32776u);   // top edge
    EXPECT_EQ(rec.At(12, 8), 32776u);  // right edge
    EXPECT_EQ(rec.At(7, 8), 65535u);   // inside
    EXPECT_EQ(rec.At(1, 8), 0u);
    EXPECT_EQ(rec.At(13, 8), 0u);
}

TEST(Rasterizer, FillRulesDifferOnOverlap) {
    // The squares share x from 5 to 10. Pixel (7, 5) lies there with winding 2: even, so the
    // even-odd rule leaves it empty, but not zero, so the other rule fills it. Pixels 2 and 12 lie
    // in one square only.
    const std::vector<Pts> two = {Square(0, 0, 10), Square(5, 0, 10)};
    Recorder evenOdd = Scan(20, 12, two, false);
    Recorder nonZero = Scan(20, 12, two, true);
    EXPECT_EQ(evenOdd.At(7, 5), 0u);
    EXPECT_EQ(nonZero.At(7, 5), 65535u);
    EXPECT_EQ(evenOdd.At(2, 5), 65535u);
    EXPECT_EQ(evenOdd.At(12, 5), 65535u);
}

// The final call with done set must come even when no outline was added, because a painter may
// rely on it to finish its work.
TEST(Rasterizer, EmptyRasteriserPaintsOnceWithNothing) {
    Rasterizer r(8, 8);
    Recorder rec;
    r.Rasterize(rec);
    EXPECT_EQ(rec.calls, 1);
    EXPECT_TRUE(rec.lastDone);
    EXPECT_TRUE(rec.spans.empty());
}

TEST(Rasterizer, BatchesAtMostSixtyThreeSpans) {
    // A comb of thin teeth gives many separate spans per row.
    std::vector<Pts> teeth;
    // Each tooth covers x from 0.5 to 2.5 within its 4-pixel step: a half, a full and a half
    // pixel, then a gap. As a span has one alpha, that is at least 3 spans per tooth and 120 per
    // row, well over one batch.
    for (int i = 0; i < 40; ++i)
        teeth.push_back({{i * 4.0 + 0.5, 0}, {i * 4.0 + 2.5, 0}, {i * 4.0 + 2.5, 8}, {i * 4.0 + 0.5, 8}});
    Rasterizer r(170, 8);
    for (const Pts& t : teeth) AddOutline(r, t);
    struct Sizes : Painter {
        std::vector<std::size_t> n;
        // Keeps only the batch sizes, as the limit concerns how many spans arrive in one call and
        // not what they contain.
        void Paint(std::span<const Span> s, bool) override { n.push_back(s.size()); }
        void SetColor(Color) override {}
    } sizes;
    r.Rasterize(sizes);
    ASSERT_GT(sizes.n.size(), 2u);
    for (std::size_t k : sizes.n) EXPECT_LE(k, 63u);
}

TEST(Rasterizer, CoverageSumsToTheExactArea) {
    // A star and a disc with off-grid vertices: the summed coverage of every pixel is the
    // polygon's area, up to the 1/64-pixel rounding of the vertices.
    Pts star, disc;
    for (int i = 0; i < 14; ++i) {
        double a = i * std::numbers::pi / 7, r = i % 2 ? 11.3 : 27.7;
        star.push_back({40.37 + r * std::cos(a), 33.71 + r * std::sin(a)});
    }
    for (int i = 0; i < 200; ++i) {
        double a = -i * 2 * std::numbers::pi / 200;  // the other winding
        disc.push_back({100.2 + 19.9 * std::cos(a), 30.6 + 19.9 * std::sin(a)});
    }
    for (const Pts& p : {star, disc}) {
        // Neither outline crosses itself, so its winding is 1 or -1 inside and both rules must
        // give the same area. The disc runs the other way round, which would expose a rule that
        // accepted positive winding only.
        for (bool nonZero : {false, true}) {
            Recorder rec = Scan(140, 70, {p}, nonZero);
            EXPECT_NEAR(CoveredArea(rec), Shoelace(p), 0.5);
        }
    }
}

TEST(Rasterizer, OutlinesOutsideTheImageAreClippedExactly) {
    // Entirely left of the image: nothing.
    EXPECT_TRUE(Scan(20, 20, {Square(-15, 2, 10)}).spans.empty());
    // Entering from the left: the inside part as if drawn from x = 0.
    Recorder partial = Scan(20, 20, {Square(-5, 2.5, 10)});
    Recorder inside = Scan(20, 20, {Pts{{0, 2.5}, {5, 2.5}, {5, 12.5}, {0, 12.5}}});
    EXPECT_EQ(Pixels(partial, 20, 20), Pixels(inside, 20, 20));
    // A fraction of a pixel left of the image: cells are found by flooring, so column 0 gets
    // exactly its own share and nothing of what lies left of it.
    Recorder sliver = Scan(20, 20, {Square(-0.5, 2.25, 10)});
    Recorder sliverInside = Scan(20, 20, {Pts{{0, 2.25}, {9.5, 2.25}, {9.5, 12.25}, {0, 12.25}}});
    EXPECT_EQ(Pixels(sliver, 20, 20), Pixels(sliverInside, 20, 20));
    // Column 0 spans x from 0 to 1, wholly inside the square, so it must be full. Rounding -0.5
    // toward zero would put the outside strip into this column as well.
    EXPECT_EQ(sliver.At(0, 5), 65535u);
    // A vertex millions of pixels away: the visible wedge keeps its area (edge crossings are
    // floored to 1/64 pixel, here along one nearly level 50-pixel edge).
    const Pts far = {{-3e6, 10}, {50, 2}, {50, 18}};
    Recorder rec = Scan(60, 20, {far});
    // Clip the triangle to x >= 0 analytically: the two long edges at x = 0.
    auto yAt0 = [](double ya, double yb) { return ya + (yb - ya) * (3e6 / (3e6 + 50)); };
    const Pts clipped = {{0, yAt0(10, 2)}, {50, 2}, {50, 18}, {0, yAt0(10, 18)}};
    // An error of 1/64 pixel along a 50-pixel edge amounts to about 0.78 pixels of area, hence the
    // tolerance of 1.
    EXPECT_NEAR(CoveredArea(rec), Shoelace(clipped), 1.0);
    // Far below, far above and far right: nothing visible changes.
    Recorder tall = Scan(20, 20, {Pts{{2.5, -1e7}, {9.5, -1e7}, {9.5, 1e7}, {2.5, 1e7}}});
    Recorder clippedTall = Scan(20, 20, {Pts{{2.5, 0}, {9.5, 0}, {9.5, 20}, {2.5, 20}}});
    EXPECT_EQ(Pixels(tall, 20, 20), Pixels(clippedTall, 20, 20));
    Recorder wide = Scan(20, 20, {Pts{{4.25, 3}, {1e7, 3}, {1e7, 9}, {4.25, 9}}});
    Recorder clippedWide = Scan(20, 20, {Pts{{4.25, 3}, {20, 3}, {20, 9}, {4.25, 9}}});
    EXPECT_EQ(Pixels(wide, 20, 20), Pixels(clippedWide, 20, 20));
}

TEST(Painters, EdgePixelValueInEveryMode) {
    // The half-pixel square in coverage painting: a left-edge pixel (alpha 32776) and an inside
    // pixel, read back through each layout.
    struct Case {
        int mode, pppa;
        std::uint8_t edge, inside;
    };
    // The same alpha gives 127 in the gray layout and 128 in RGBA, so the painters don't share one
    // rounding. Code moved from one painter to another has to keep these values apart.
    const Case cases[] = {
        {Gray8Canvas, 1, 127, 255},     {Gray3bitCanvas, 1, 7, 7},  // two levels: 127 >= 100
        {Gray3bitAlphaCanvas, 1, 3, 7},                             // top three bits of 127
        {PPPACanvas, 1, 0, 255},                                    // RGBA8888 writes partial pixels as 0
        {PPPACanvas, 2, 127, 255},                                  // BGRA8888 composites
        {RGBACanvas, 1, 128, 255},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << k.mode << " pppa " << k.pppa);
        Config cfg;
        cfg.PppaMode = k.pppa;
        Canvas c(k.mode, 24, 16, cfg);
        c.Fill(Square(2.5, 3.5, 10));
        auto read = [&](int x, int y) -> int {
            const std::size_t n = std::size_t(y) * 24 + x;
            switch (k.mode) {
                case Gray8Canvas: return c.img.Pix[n];
                case Gray3bitCanvas: return Get3bit(c.img.Pix.data(), n);
                case Gray3bitAlphaCanvas: return Get3bitAlpha(c.img.Pix.data(), n);
                // Three gray pixels share a four-byte word: n / 3 picks the word and n % 3 the
                // byte, counted backwards in mode 2. Pixel (2, 8) has n = 194, so word 64 starts
                // at byte 256; mode 1 reads byte 258 and mode 2 byte 256.
                case PPPACanvas: return c.img.Pix[4 * (n / 3) + (k.pppa == 1 ? n % 3 : 2 - n % 3)];
                default: return c.img.Pix[4 * n];
            }
        };
        EXPECT_EQ(read(2, 8), k.edge);
        EXPECT_EQ(read(7, 8), k.inside);
        EXPECT_EQ(read(13, 8), 0);
    }
}

TEST(Painters, ThresholdPaintingCutsAt0x7777) {
    io::Image img = DisplayDriverImg(Gray8Canvas, 0, 0, 4, 1);
    Painter8bit p(img.Pix.data(), img.Bounds, 4);
    Config cfg;
    cfg.AntiAlias = kThresholdPainting;
    p.SetConfig(cfg);
    p.SetColor({200, 200, 200, 255});
    // 0x7777 is 30583, so the first span is one below the cut and the second exactly on it. A span
    // at or above the cut gets the full colour 200; blending by alpha would give about 93. No span
    // covers pixel 3, which stays 0.
    const Span spans[] = {{0, 0, 1, 30582}, {0, 1, 2, 30583}, {0, 2, 3, 65535}};
    p.Paint(spans, true);
    EXPECT_EQ(img.Pix, (std::vector<std::uint8_t>{0, 200, 200, 0}));
}

TEST(Painters, RGBAKeepsTheAlphaByteAndClipsToTheCanvas) {
    Canvas c(RGBACanvas, 6, 4);
    // The outline reaches past the 6 × 4 canvas on all four sides, so every pixel must be painted
    // and nothing outside may be written.
    c.Fill(Pts{{-3, -3}, {9, -3}, {9, 9}, {-3, 9}}, {10, 20, 30, 255});
    for (std::size_t i = 0; i < c.img.Pix.size(); i += 4) {
        ASSERT_EQ(c.img.Pix[i], 10);
        ASSERT_EQ(c.img.Pix[i + 1], 20);
        ASSERT_EQ(c.img.Pix[i + 2], 30);
        // The fill colour has alpha 255, yet the fourth byte must remain 0: painting sets only the
        // three colour bytes.
        ASSERT_EQ(c.img.Pix[i + 3], 0);
    }
}

TEST(PackedBits, ThreeBitFieldsTouchOnlyTheirBits) {
    // Pixel n sits at bit 3n; n = 2 and n = 5 straddle a byte boundary (bits 6 and 7).
    for (std::size_t n : {0u, 1u, 2u, 5u, 7u}) {
        SCOPED_TRACE(n);
        // Three bytes hold eight 3-bit fields. The fill pattern mixes ones and zeros, so a
        // neighbouring bit that is wrongly set shows up as well as one that is wrongly cleared.
        std::vector<std::uint8_t> buf(3, 0xA5);
        const std::vector<std::uint8_t> before = buf;
        // The cut lies at 100: this value stores 7, and 99 below stores 0. The field thus goes
        // through all ones and all zeros before its neighbours are compared.
        Set3bit(buf.data(), n, 100);
        EXPECT_EQ(Get3bit(buf.data(), n), 7);
        Set3bit(buf.data(), n, 99);
        EXPECT_EQ(Get3bit(buf.data(), n), 0);
        for (std::size_t bit = 0; bit < 24; ++bit) {
            if (bit / 3 == n) continue;
            // Bit 0 is the most significant bit of its byte, so bit 6 is reached by shifting right
            // by 1. The shift binds tighter than the &.
            const int was = before[bit / 8] >> (7 - bit % 8) & 1;
            const int now = buf[bit / 8] >> (7 - bit % 8) & 1;
            EXPECT_EQ(was, now) << "bit " << bit;
        }
    }
    // Bit order: pixel 2 = 0b101 spans the last two bits of byte 0 and the first of byte 1.
    std::vector<std::uint8_t> buf(3, 0);
    // PutBits3 takes a bit offset and not a pixel number: pixel 2 starts at 2 × 3 = 6.
    PutBits3(buf.data(), 6, 5);
    EXPECT_EQ(buf[0], 0b00000010);
    EXPECT_EQ(buf[1], 0b10000000);
}

TEST(PackedBits, AlphaGroupByteIsSetByTheLastPixelOfEight) {
    std::vector<std::uint8_t> buf(8, 0);
    // Eight pixels take four bytes: three of packed fields and then the group's alpha byte.
    // Writing pixel 6 leaves that byte at 0; only pixel 7 sets it, so pixels have to be written
    // through the end of a group.
    Set3bitAlpha(buf.data(), 6, 255);
    EXPECT_EQ(buf[3], 0);
    EXPECT_EQ(Get3bitAlpha(buf.data(), 6), 7);
    // The top three bits are kept: 64 >> 5 = 2, just as 255 >> 5 = 7.
    Set3bitAlpha(buf.data(), 7, 64);
    EXPECT_EQ(buf[3], 255);
    EXPECT_EQ(Get3bitAlpha(buf.data(), 7), 2);
    Set3bitAlpha(buf.data(), 9, 255);  // second group
    EXPECT_EQ(Get3bitAlpha(buf.data(), 9), 7);
    // Pixel 9 is the second of its group, and pixel 15, the group's last, was never written, so
    // the alpha byte at index 7 is still 0.
    EXPECT_EQ(buf[7], 0);
}

TEST(Canvas, LayoutsAndRefusals) {
    io::Image pppa = DisplayDriverImg(PPPACanvas, 0, 0, 300, 10);
    EXPECT_EQ(pppa.Width(), 100);
    EXPECT_EQ(pppa.Stride, 400);
    EXPECT_EQ(pppa.Pix.size(), 4000u);
    io::Image packed = DisplayDriverImg(Gray3bitCanvas, 16, 4, 0, 0);  // corners in any order
    // Width here counts bytes: 16 pixels × 3 bits = 48 bits, or 6 bytes per row. In the alpha
    // layout below, 2560 pixels make 320 groups of 4 bytes, hence 1280.
    EXPECT_EQ(packed.Width(), 6);
    EXPECT_EQ(packed.Pix.size(), 24u);
    io::Image alpha = DisplayDriverImg(Gray3bitAlphaCanvas, 0, 0, 2560, 1440);
    EXPECT_EQ(alpha.Width(), 1280);

    struct Case {
        int mode, w, h;
        const char* text;
    };
    // Each size is chosen to reach its own message. 3 × 3 is 9 pixels, not a multiple of 8; 4 × 2
    // is 8 pixels but packs into 3 bytes, which two rows can't share. The huge PPPA width is
    // divisible by 3, so only its size can be refused.
    const Case refused[] = {
        {PPPACanvas, 301, 10,
         "PPPA renderer: image width should be divisible by 3 to avoid skewed distortions, off-by-one panics, and "
         "other side effects."},
        {Gray3bitCanvas, 3, 3,
         "3-bit renderer: image size should be divisible by 8 to avoid skewed distortions, off-by-one panics, and "
         "other side effects."},
        {Gray3bitCanvas, 4, 2,
         "3-bit renderer: The pixel buffer length \"a\" must be divisible by image height \"y\". It is expected and is "
         "asserted by previous source code statements."},
        {7, 10, 10, "canvas mode is not as expected"},
        {RGBACanvas, 1 << 30, 1 << 30, "rectangle has huge or negative dimensions"},
        {Gray3bitCanvas, 1 << 30, 1 << 30, "3-bit rectangle has huge or negative dimensions"},
        {PPPACanvas, 3 << 28, 1 << 20, "PPPA rectangle has huge or negative dimensions"},
    };
    for (const Case& k : refused) {
        SCOPED_TRACE(k.text);
        try {
            DisplayDriverImg(k.mode, 0, 0, k.w, k.h);
            ADD_FAILURE() << "accepted";
        } catch (const Error& e) {
            EXPECT_STREQ(e.what(), k.text);
        }
        std::vector<std::uint8_t> buf;
        EXPECT_THROW(NewCanvas(k.mode, 0, 0, k.w, k.h, buf), Error);
    }
}

TEST(Canvas, WrongSizedBuffersAreNeverWrittenPast) {
    // 48 × 16 is valid in every mode: 48 is divisible by 3, the 768 pixels by 8, and their 288
    // packed bytes by 16 rows.
    for (int mode : {1, 2, 3, 4, 5}) {
        SCOPED_TRACE(mode);
        std::vector<std::uint8_t> small(5, 9), large(100000, 9);
        auto a = NewCanvas(mode, 0, 0, 48, 16, small);
        auto b = NewCanvas(mode, 0, 0, 48, 16, large);
        const std::size_t bytes = DisplayDriverImg(mode, 0, 0, 48, 16).Pix.size();
        // NewCanvas adjusts the caller's vector to the exact size of the layout, whether it was
        // too short or too long.
        EXPECT_EQ(small.size(), bytes);
        EXPECT_EQ(large.size(), bytes);
        // The triangle extends beyond the canvas and covers its last pixel, (47, 15). No assertion
        // follows the fill: a write past the end would show as a crash or in a memory-checking
        // build.
        for (auto* gc : {a.get(), b.get()}) {
            gc->SetFillColor(kWhite);
            gc->MoveTo(-10, -10);
            gc->LineTo(100, -10);
            gc->LineTo(100, 100);
            gc->Close();
            gc->Fill();
        }
    }
}

TEST(Canvas, BGRAWordChangesOnlyItsPixelAndAlphaByte) {
    Config cfg;
    cfg.PppaMode = 2;
    Canvas c(PPPACanvas, 6, 1, cfg);
    c.Fill(Pts{{0, 0}, {1, 0}, {1, 1}, {0, 1}});
    // In mode 2 pixel 0 is stored in byte 2 of its word, and painting it also sets byte 3 to 255.
    // The second word must stay untouched.
    EXPECT_EQ(c.img.Pix, (std::vector<std::uint8_t>{0, 0, 255, 255, 0, 0, 0, 0}));
    cfg.PppaMode = 3;
    Canvas bad(PPPACanvas, 6, 1, cfg);
    // An unknown PppaMode is accepted when the canvas is set up and is refused only when something
    // is painted.
    EXPECT_THROW(bad.Fill(Square(0, 0, 1)), Error);
}

TEST(GraphicContext, StrokeInBlankTrimsHalfTheWidth) {
    Canvas c(Gray8Canvas, 30, 30);
    c.Fill(Square(5, 5, 20));
    ASSERT_EQ(c.Count(255), 400);
    c.gc->SetFillColor(kWhite);
    c.gc->SetStrokeColor({0, 0, 0, 255});
    // The stroke is centred on the outline, so width 2 covers one pixel on either side. The square
    // from 5 to 25 keeps its white only from 6 to 24, which is 18 × 18 pixels.
    c.gc->SetLineWidth(2);
    c.gc->BeginPath();
    for (auto [x, y] : Square(5, 5, 20)) {
        // An empty path marks the first corner, which has to be a MoveTo. This depends on the
        // BeginPath above having dropped the path of the earlier Fill.
        if (c.gc->State().Path.Empty()) c.gc->MoveTo(x, y);
        else c.gc->LineTo(x, y);
    }
    c.gc->Close();
    c.gc->FillStroke();
    EXPECT_EQ(c.Count(255), 18 * 18);
    for (int y = 6; y < 24; ++y)
        for (int x = 6; x < 24; ++x) ASSERT_EQ(c.img.Pix[y * 30 + x], 255);
    EXPECT_TRUE(c.gc->State().Path.Empty());
}

}  // namespace
}  // namespace stiltwork::slicer::raster
