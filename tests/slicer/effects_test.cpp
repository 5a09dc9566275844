// Layer image effects on small hand-made images.
#include "io/image/layer_files.hpp"
#include "slicer/effects/anti_alias.hpp"
#include "slicer/effects/dimming.hpp"
#include "slicer/effects/distortion.hpp"
#include "slicer/effects/elephant.hpp"
#include "slicer/effects/mask.hpp"
#include "slicer/effects/threshold.hpp"
#include "support/paths.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace stiltwork::slicer {
namespace {

using effects::Rgb;

// A W × H RGBA image, black with alpha 255.
struct Img {
    int w, h;
    std::vector<std::uint8_t> pix;
    // Widening to size_t before multiplying keeps the byte count from overflowing int on large
    // images.
    Img(int w_, int h_) : w(w_), h(h_), pix(size_t(w_) * h_ * 4, 0) {
        for (size_t i = 3; i < pix.size(); i += 4) pix[i] = 255;
    }
    // Four bytes per pixel, row by row: in a 40 wide image (25, 20) starts at byte (20 * 40 + 25)
    // * 4 = 3300. Coordinates are not checked.
    std::uint8_t* at(int x, int y) { return &pix[(size_t(y) * w + x) * 4]; }
    // Red stands for the whole pixel, since set writes the same value to all three colour bytes.
    std::uint8_t r(int x, int y) { return at(x, y)[0]; }
    void set(int x, int y, std::uint8_t v) { at(x, y)[0] = at(x, y)[1] = at(x, y)[2] = v; }
    // Lights the square [x0, x1) × [y0, y1).
    void square(int x0, int y0, int x1, int y1, std::uint8_t v = 255) {
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) set(x, y, v);
    }
    // Effects write through this view into pix, which is how the tests read results back from the
    // Img, so the Img must outlive it.
    effects::Image4 view() { return {pix, w, h}; }
};

// The cases agree with a limit of blank + (fill - blank) * t / 100, below which a byte becomes
// blank. That gives 127.5 and 25.5 for the first four, and 10 + 190 * 50 / 100 = 105 for the last,
// where a byte equal to the limit stays.
TEST(EffectsThreshold, CutsFaintBytesOnly) {
    struct Case {
        Rgb fill, blank;
        int t;
        std::uint8_t in, out;
    };
    const Case cases[] = {
        {{255, 255, 255}, {0, 0, 0}, 50, 127, 0},     {{255, 255, 255}, {0, 0, 0}, 50, 128, 128},
        {{255, 255, 255}, {0, 0, 0}, 10, 25, 0},      {{255, 255, 255}, {0, 0, 0}, 10, 26, 26},
        {{200, 200, 200}, {10, 10, 10}, 50, 10, 10},  // the blank value itself stays
        {{200, 200, 200}, {10, 10, 10}, 50, 104, 10}, {{200, 200, 200}, {10, 10, 10}, 50, 105, 105},
    };
    for (const Case& c : cases) {
        // The alpha of 77 is below the limit in some cases, so it would be cut if it were treated
        // as a colour.
        std::vector<std::uint8_t> px{c.in, c.in, c.in, 77};
        effects::Threshold(c.fill, c.blank, c.t, px);
        EXPECT_EQ(px[0], c.out) << int(c.in) << " t=" << c.t;
        EXPECT_EQ(px[2], c.out);
        EXPECT_EQ(px[3], 77) << "alpha is not a colour byte";
    }
}

TEST(EffectsAntiAlias, RampsOutwardWhereNextLayerOverhangs) {
    // Layer N: a 10-pixel square; layer N+1: a 20-pixel square around it.
    Img self(40, 40), next(40, 40);
    self.square(15, 15, 25, 25);
    next.square(10, 10, 30, 30);
    // Both maps are taken before any ramp is painted, so ramp pixels do not count as lit
    // themselves.
    auto thisLit = aa::LitMap(self.pix, 40, 40, 2, 255);
    auto nextLit = aa::LitMap(next.pix, 40, 40, 2, 255);
    aa::RaiseRamps(self.pix, 40, 40, thisLit, nextLit, 210);
    const std::uint8_t ramp[] = {210, 140, 92, 60};
    // Squares exclude their far edge, so 25 is the first pixel outside on the right and below, and
    // 14 the first on the left and above. The overhang is five pixels wide on each side, one more
    // than the ramp has steps.
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(self.r(25 + k, 20), ramp[k]) << "right of the square, step " << k;
        EXPECT_EQ(self.r(14 - k, 20), ramp[k]) << "left of the square, step " << k;
        EXPECT_EQ(self.r(20, 25 + k), ramp[k]) << "below the square, step " << k;
        EXPECT_EQ(self.r(20, 14 - k), ramp[k]) << "above the square, step " << k;
    }
    EXPECT_EQ(self.r(29, 20), 0) << "the ramp ends after 60";
    EXPECT_EQ(self.r(20, 20), 255) << "lit pixels keep their value";
    // This layer spans 15 to 24 both ways, so neither row 12 nor column 12 meets it, although the
    // next layer covers the pixel.
    EXPECT_EQ(self.r(12, 12), 0) << "diagonal corner: no row or column run touches this layer";
    EXPECT_EQ(self.at(25, 20)[3], 255);
}

TEST(EffectsAntiAlias, ShortRunsGetNoRowRampButColumnsDo) {
    // The next layer reaches 2 pixels further out: rows need more than 2, columns 2 or more.
    Img self(30, 30), next(30, 30);
    self.square(10, 10, 20, 20);
    next.square(8, 8, 22, 22);
    auto a = aa::LitMap(self.pix, 30, 30, 2, 255);
    auto b = aa::LitMap(next.pix, 30, 30, 2, 255);
    aa::RaiseRamps(self.pix, 30, 30, a, b, 210);
    // The row's overhang is just pixels 20 and 21, too short for a row ramp, while the same length
    // down the column is enough.
    EXPECT_EQ(self.r(20, 15), 0);
    EXPECT_EQ(self.r(15, 20), 210);
    EXPECT_EQ(self.r(15, 21), 140);
    EXPECT_EQ(self.r(15, 22), 0) << "the ramp stops at the end of the run";
}

TEST(EffectsAntiAlias, CoordinatorFinishesWithLayersOutOfOrderAndSkips) {
    // Five layers rendered by five threads started in reverse order; layer 4 has no image. Every
    // Apply must return and layer 3 gets no ramp from the missing layer 4.
    std::atomic<bool> killed{false};
    // The coordinator learns of a stop only by calling this function, so killed must outlive it.
    aa::AntiAlias coord(20, 20, 5, 2, 255, [&] { return killed.load(); });
    std::vector<Img> imgs;
    // All images exist before the first thread starts, so the vector does not reallocate while
    // threads hold references into it. Each thread then writes only its own image.
    for (int i = 0; i < 5; ++i) imgs.emplace_back(20, 20);
    for (int i = 0; i < 5; ++i) imgs[i].square(8 - i, 8 - i, 12 + i, 12 + i);
    std::vector<std::thread> threads;
    for (int layer = 5; layer >= 1; --layer) {
        // The layer number is captured by value because the loop changes it while the threads run.
        threads.emplace_back([&, layer] {
            if (layer == 4) coord.Skip(layer);
            else coord.Apply(layer, imgs[layer - 1].pix);
        });
    }
    // Joining is itself the check that no Apply waits for ever: a lost wake-up would show as a
    // test that hangs.
    for (auto& t : threads) t.join();
    EXPECT_EQ(imgs[0].r(10, 10), 255);
    EXPECT_EQ(imgs[2].r(3, 10), 0) << "layer 3 has no successor image";
    EXPECT_EQ(imgs[1].r(5, 10), 0) << "run of 1 pixel in the row";
}

TEST(EffectsAntiAlias, KillReleasesAWaitingLayerAndStartLayerHasNoPredecessor) {
    std::atomic<bool> killed{false};
    aa::AntiAlias coord(10, 10, 100, 2, 255, [&] { return killed.load(); });
    // Without this the coordinator would still expect layers 1 to 4, which are not submitted here.
    coord.Reset(5, 100);  // rendering starts at layer 5
    Img a(10, 10);
    std::thread waiting([&] { coord.Apply(5, a.pix); });  // waits for layer 6
    // Gives the thread time to reach its wait, so that the kill meets a layer that is really
    // waiting.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Only the flag changes and nothing notifies the coordinator, so the wait has to come back to
    // the callback by itself.
    killed = true;
    waiting.join();  // returns: the kill woke it
    EXPECT_EQ(coord.DefColor(), 210);
}

TEST(EffectsDimming, DimsInteriorBeyondTheWall) {
    Img img(60, 60);
    img.square(5, 5, 55, 55);
    // The wall is DimBorder / XPixelSize = 0.15 / 0.05 = 3 pixels, so columns 5, 6 and 7 stay full
    // and 8 is the first dimmed. A DimAmount of 20 takes a fifth off 255, leaving 204.
    dimming::Settings s{.PixelDiming = 2,
                        .DimAmount = 20,
                        .DimBorder = 0.15,
                        .DimSkip = 0,
                        .XPixelSize = 0.05,
                        .Fill = {255, 255, 255}};
    dimming::Dimming(img.view(), s, 3);
    EXPECT_EQ(img.r(30, 30), 204);
    EXPECT_EQ(img.r(8, 30), 204) << "3 pixels from the edge: full wall inside";
    EXPECT_EQ(img.r(7, 30), 255) << "within the wall";
    EXPECT_EQ(img.r(5, 30), 255);
    EXPECT_EQ(img.r(31, 31), 204) << "neighbours are decided on the undimmed image";

    Img skip(60, 60);
    skip.square(5, 5, 55, 55);
    // The layer number passed is 3 as before, so this checks that the limit itself is still
    // skipped.
    s.DimSkip = 3;
    dimming::Dimming(skip.view(), s, 3);
    EXPECT_EQ(skip.r(30, 30), 255) << "layers up to DimSkip are not dimmed";
}

TEST(EffectsDimming, CheckerboardDimsAlternatePixelsPerLayer) {
    Img img(60, 60);
    img.square(5, 5, 55, 55);
    dimming::Settings s{
        .PixelDiming = 1, .DimAmount = 50, .DimBorder = 0.1, .DimSkip = 0, .XPixelSize = 0.05, .Fill = {255, 255, 255}};
    dimming::Dimming(img.view(), s, 2);
    // The expected value comes from the same DimNumerator helper, so the test follows its rounding
    // instead of fixing a number.
    const int dimmed = 255 * dimming::DimNumerator(50) / 255;
    EXPECT_NE(img.r(30, 30), img.r(31, 30));
    EXPECT_NE(img.r(30, 30), img.r(30, 31));
    // Taking the smaller of two neighbours finds the dimmed one without fixing which of them this
    // layer dims.
    EXPECT_EQ(std::min(img.r(30, 30), img.r(31, 30)), dimmed);
    Img other(60, 60);
    other.square(5, 5, 55, 55);
    dimming::Dimming(other.view(), s, 3);
    EXPECT_NE(img.r(30, 30), other.r(30, 30)) << "the next layer dims the other pixels";
}

TEST(EffectsElephant, DimsOuterRimOnFirstLayersOnly) {
    // The effect lasts for 0.5 mm of 50 micrometre layers, which is 10 layers, hence the samples
    // at 1, 10 and 11. The expected rim is one pixel wider than ElephantBorder / XPixelSize = 2,
    // so pixels 10, 11 and 12 are dimmed.
    elephant::Settings s{.ElephantType = 2,
                         .ElephantAmount = 128,
                         .ElephantBorder = 0.1,
                         .ElephantThickness = 0.5,
                         .Thickness = 50,
                         .XPixelSize = 0.05};
    for (int layer : {1, 10, 11}) {
        Img img(40, 40);
        img.square(10, 10, 30, 30);
        elephant::Dimming(img.view(), s, layer);
        const std::uint8_t rim = layer <= 10 ? 128 : 255;
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(img.r(10 + k, 20), rim) << "layer " << layer << " left rim " << k;
            EXPECT_EQ(img.r(29 - k, 20), rim) << "right rim " << k;
            EXPECT_EQ(img.r(20, 10 + k), rim) << "top rim " << k;
            EXPECT_EQ(img.r(20, 29 - k), rim) << "bottom rim " << k;
        }
        EXPECT_EQ(img.r(13, 20), 255) << "the fourth pixel is inside the rim";
        EXPECT_EQ(img.at(10, 20)[3], 255);
    }
}

TEST(EffectsDistortion, ZeroFactorLeavesImageAndCentreMapsToItself) {
    Img img(21, 11);
    img.square(3, 3, 6, 6, 200);
    // A factor of zero gives no table at all, so callers must check for null before using the
    // result.
    EXPECT_EQ(distortion::Table::Calc(21, 11, 10, 5, 0), nullptr);

    auto lens = distortion::Table::Calc(21, 11, 10, 5, 0.5);
    ASSERT_TRUE(lens);
    // FromWhere takes a pixel of the corrected image and returns the place in the source it is
    // read from.
    auto src = lens->FromWhere(10, 5);
    EXPECT_FLOAT_EQ(src.X, 10);
    EXPECT_FLOAT_EQ(src.Y, 5);
    img.set(10, 5, 123);
    // The corrected picture is a new buffer of the same size; the centre pixel, marked with 123,
    // must be found at the same place in it.
    auto out = lens->ApplyFix(img.pix);
    ASSERT_EQ(out.size(), img.pix.size());
    EXPECT_EQ(out[(5 * 21 + 10) * 4], 123);
    // Away from the centre the source moves inward (atan(r)/r < 1).
    auto edge = lens->FromWhere(20, 5);
    EXPECT_LT(edge.X, 20);
    EXPECT_GT(edge.X, 10);
}

TEST(EffectsMask, MultipliesColourBytesAndKeepsAlpha) {
    std::vector<std::uint8_t> px{255, 100, 0, 9, 255, 255, 255, 9};
    // Each colour byte becomes value * mask / 255, so 255 under 128 gives 128 and 100 under 255
    // stays 100. The mask ends after one pixel, and the pixel beyond it is left as it was.
    std::vector<std::uint8_t> m{128, 255, 255, 255};  // shorter than the image
    mask::Apply(px, m);
    EXPECT_EQ(px, (std::vector<std::uint8_t>{128, 100, 0, 9, 255, 255, 255, 9}));
}

}  // namespace
}  // namespace stiltwork::slicer

namespace stiltwork::slicer {
namespace {

TEST(EffectsMask, LoadLightensEveryByteByTheEffect) {
    testing::TempDir dir;
    io::Image gray = io::NewImage(io::ColorModel::Gray, {0, 0, 2, 1});
    // One byte per pixel here, while the loaded mask has four, ready to be multiplied with an RGBA
    // layer.
    gray.Pix = {100, 200};
    io::SavePNG((dir / "mask").string(), gray);
    auto m = mask::Load(dir.path().string(), 50);
    // An effect of 50 matches adding 127, half of 255 rounded down: 100 becomes 227, and 200 would
    // pass 255 and is capped there.
    EXPECT_EQ(m, (std::vector<std::uint8_t>{227, 227, 227, 255, 255, 255, 255, 255}));
    testing::TempDir empty;
    EXPECT_TRUE(mask::Load(empty.path().string() + "/none", 50).empty()) << "no mask file, no mask";
}

}  // namespace
}  // namespace stiltwork::slicer
