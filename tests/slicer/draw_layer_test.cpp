// The layer drawer: polygons from loops, painting order, transforms, extra images, statistics
// and the canvas refusal.
#include "slicer/draw/layer_drawer.hpp"

#include "core/log.hpp"
#include "io/image/layer_files.hpp"
#include "slicer/raster/canvas.hpp"
#include "slicer/raster/packed_bits.hpp"
#include "slicer/raster/painters.hpp"
#include "support/paths.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <numbers>

namespace stiltwork::slicer {
namespace {

namespace fs = std::filesystem;

struct Seg {
    float X1, Y1, X2, Y2;
};

// Options for a W × H screen of 0.05 mm pixels whose mesh coordinates are pixels × 0.05 from
// the top-left corner (y grows downwards on the image).
std::shared_ptr<Options> MakeOptions(int w, int h, const fs::path& dir) {
    auto o = std::make_shared<Options>();
    o->PWidth = w;
    o->PHeight = h;
    o->XPixelSize = 0.05;
    o->YPixelSize = 0.05;
    o->XOffset = 0;
    o->YOffset = float(h);
    o->FillColorRGB = {255, 255, 255, 255};
    o->BlankColorRGB = {0, 0, 0, 255};
    o->OutputPath = dir.string();
    return o;
}

// A closed loop of segments through pixel points (converted to mm for SegmentRaster).
std::vector<Seg> Loop(const std::vector<std::pair<float, float>>& px, int h) {
    std::vector<Seg> loop;
    for (size_t i = 0; i < px.size(); ++i) {
        auto a = px[i], b = px[(i + 1) % px.size()];
        loop.push_back(
            {a.first * 0.05f, (float(h) - a.second) * 0.05f, b.first * 0.05f, (float(h) - b.second) * 0.05f});
    }
    return loop;
}

std::vector<std::pair<float, float>> Rect(float x0, float y0, float x1, float y1) {
    return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
}

// Lit amount of the canvas in pixels (a fully lit pixel counts 1), whatever the layout.
double LitPixels(LayerDrawer& d, int w, int h) {
    auto pix = d.Pix();
    double sum = 0;
    switch (d.CanvasMode()) {
        case 5:
            for (size_t i = 0; i < pix.size(); i += 4) sum += pix[i] / 255.0;
            break;
        case 6:
            for (std::uint8_t v : pix) sum += v / 255.0;
            break;
        case 4:
            for (size_t i = 0; i < pix.size(); i += 4) sum += (pix[i] + pix[i + 1] + pix[i + 2]) / 255.0;
            break;
        case 3:
            for (size_t n = 0; n < size_t(w) * h; ++n) sum += raster::Get3bitAlpha(pix.data(), n) / 7.0;
            break;
    }
    return sum;
}

TEST(DrawLayer, SolidWithHoleIsPaintedAndCounted) {
    testing::TempDir dir;
    auto o = MakeOptions(60, 60, dir.path());
    LayerDrawer d(o, 1, (dir / "1"));
    d.SegmentRaster(Loop(Rect(15, 15, 25, 25), 60), false, false);  // hole first: sorting fixes the order
    d.SegmentRaster(Loop(Rect(10, 10, 40, 40), 60), true, false);
    d.SegmentRaster(std::vector<Seg>{{0, 0, 1, 1}}, true, false);  // one segment: no polygon
    ASSERT_EQ(d.Vec.Polygons.size(), 2u);
    d.CalcBoundary();
    d.Render(nullptr);
    EXPECT_NEAR(LitPixels(d, 60, 60), 900 - 100, 1e-6);
    EXPECT_TRUE(fs::exists(dir / "1.png"));
    auto info = o->Area.Snapshot().at(0);
    EXPECT_NEAR(info.TotalSolidArea, 800 * 0.0025, 1e-4);
    EXPECT_NEAR(info.LargestArea, 900 * 0.0025, 1e-4);
    EXPECT_EQ(info.AreaCount, 1);
    EXPECT_EQ(info.MinX, 10);
    EXPECT_EQ(info.MaxY, 40);
}

TEST(DrawLayer, EmptyLayerIsBlankUnlessSkipped) {
    testing::TempDir dir;
    auto o = MakeOptions(30, 30, dir.path());
    LayerDrawer blank(o, 1, dir / "1");
    blank.SegmentRaster(std::vector<Seg>{{0, 0, 1, 1}}, true, false);
    blank.CalcBoundary();
    blank.Render(nullptr);
    EXPECT_TRUE(fs::exists(dir / "1.png"));
    EXPECT_EQ(LitPixels(blank, 30, 30), 0);
    EXPECT_EQ(o->Area.Snapshot().at(0), LayerInfo{}) << "an empty layer has no extent";

    o->SkipEmpty = 1;
    LayerDrawer skipped(o, 2, dir / "2");
    skipped.Render(nullptr);
    EXPECT_FALSE(fs::exists(dir / "2.png"));
}

TEST(DrawLayer, MirrorAndOffsetMovePolygons) {
    testing::TempDir dir;
    auto o = MakeOptions(100, 200, dir.path());
    o->ImageMirror = plate::Mirror::Both;
    LayerDrawer d(o, 1, dir / "1");
    poly::Polygon p;
    p.Points = {{10, 20}, {30, 20}, {30, 40}};
    d.AddPolygon(p, true, false);
    d.Render(nullptr);
    EXPECT_EQ(d.Vec.Polygons[0].Points[0], (poly::Point{90, 180}));

    o->ImageMirror = plate::Mirror::None;
    o->Offset = 0.05;  // one pixel
    LayerDrawer grown(o, 1, dir / "2");
    grown.SegmentRaster(Loop(Rect(10, 10, 20, 20), 200), true, false);
    grown.SegmentRaster(Loop(Rect(13, 13, 17, 17), 200), false, false);
    grown.Render(nullptr);
    EXPECT_NEAR(LitPixels(grown, 100, 200), 12 * 12 - 2 * 2, 0.1);
}

TEST(DrawLayer, MultiCureCopiesAccumulateFromTheLastSlot) {
    testing::TempDir dir;
    auto o = MakeOptions(90, 30, dir.path());
    o->MC.Count = 3;
    o->MC.StartX = 40, o->MC.StartY = 10, o->MC.Width = 10, o->MC.Height = 10;
    o->MC.X = {5, 35, 65};
    o->MC.Y = {10, 10, 10};
    LayerDrawer d(o, 1, (dir / "1").string());
    d.SegmentRaster(Loop(Rect(40, 10, 50, 20), 30), true, false);
    d.CalcBoundary();
    d.Render(nullptr);
    struct Want {
        const char* file;
        int copies;
        bool slot0;
    };
    for (Want w : {Want{"1-2.png", 1, false}, Want{"1-1.png", 2, false}, Want{"1.png", 3, true}}) {
        auto img = io::ReadPix((dir / w.file).string());
        ASSERT_EQ(img.Width(), 90) << w.file;
        double lit = 0;
        for (size_t i = 0; i < img.Pix.size(); i += 4) lit += img.Pix[i] / 255.0;
        EXPECT_NEAR(lit, 100.0 * w.copies, 1e-6) << w.file;
        EXPECT_EQ(img.Pix[img.Offset(70, 15)], 255) << w.file << ": the last slot is in every file";
        EXPECT_EQ(img.Pix[img.Offset(10, 15)], w.slot0 ? 255 : 0) << w.file;
        EXPECT_EQ(img.Pix[img.Offset(45, 15)], 0) << w.file << ": the model's own place is cleared";
    }
    EXPECT_NEAR(o->Area.Snapshot().at(0).TotalSolidArea, 3 * 100 * 0.0025, 1e-4);
}

TEST(DrawLayer, MidExposureWritesTrimmedImageAndCountsOnce) {
    testing::TempDir dir;
    auto o = MakeOptions(60, 60, dir.path());
    o->ElephantMidExposure = 1;
    o->SupportLayerNumber = 2;
    LayerDrawer d(o, 1, (dir / "1").string());
    d.SegmentRaster(Loop(Rect(10, 10, 50, 50), 60), true, false);
    d.CalcBoundary();
    d.Render(nullptr);
    auto full = io::ReadPix((dir / "1.png").string());
    auto trimmed = io::ReadPix((dir / "1-1.png").string());
    EXPECT_EQ(full.Pix[full.Offset(11, 30)], 255);
    EXPECT_EQ(trimmed.Pix[trimmed.Offset(11, 30)], 0) << "5 pixels trimmed from the outline";
    EXPECT_EQ(trimmed.Pix[trimmed.Offset(16, 30)], 255);
    EXPECT_NEAR(o->Area.Snapshot().at(0).TotalSolidArea, 1600 * 0.0025, 1e-4);
}

TEST(DrawLayer, CircleAreaMatchesInEveryCanvasLayout) {
    // A circle of radius 25 px: the lit amount matches the polygon's area to within one pixel
    // row of perimeter, for colour, packed gray (both word orders) and 3-bit canvases, with
    // coverage and threshold painting.
    std::vector<std::pair<float, float>> circle;
    for (int k = 0; k < 180; ++k) {
        double a = 2 * std::numbers::pi * k / 180;
        circle.push_back({float(45.3 + 25 * std::cos(a)), float(30.7 + 25 * std::sin(a))});
    }
    for (int dc : {0, 1, 2, 3}) {
        for (int antiAlias : {0, 1}) {
            testing::TempDir dir;
            auto o = MakeOptions(96, 64, dir.path());
            o->DisplayController = plate::DisplayController(dc);
            o->AntiAlias = std::uint8_t(antiAlias);
            LayerDrawer d(o, 1, (dir / "1").string());
            d.SegmentRaster(Loop(circle, 64), true, false);
            d.CalcBoundary();
            d.Render(nullptr);
            const double area = d.Vec.Polygons[0].Area;
            const double perimeter = 2 * std::numbers::pi * 25;
            EXPECT_NEAR(LitPixels(d, 96, 64), area, perimeter) << "controller " << dc << " anti-alias " << antiAlias;
            EXPECT_TRUE(fs::exists(dir / "1.png"));
        }
    }
}

// A gray job paints an 8-bit canvas; its picture must be the colour canvas's, byte for byte
// (edges with partial coverage included), or the layers would change with the canvas.
TEST(DrawLayer, GrayLayerCanvasPaintsWhatTheColourCanvasPaints) {
    std::vector<std::pair<float, float>> circle, hole;
    for (int k = 0; k < 90; ++k) {
        double a = 2 * std::numbers::pi * k / 90;
        circle.push_back({float(40.3 + 27 * std::cos(a)), float(31.6 + 22 * std::sin(a))});
        hole.push_back({float(44.1 + 9 * std::cos(a)), float(29.2 + 7 * std::sin(a))});
    }
    std::vector<std::uint8_t> pictures[2];
    for (int colour = 0; colour < 2; ++colour) {
        testing::TempDir dir;
        auto o = MakeOptions(96, 64, dir.path());
        o->FillColorRGB = {200, 200, 200, 255};
        // Between-layer ramps keep the colour canvas; without a coordinator they change nothing.
        o->AntiAlias3D = std::uint8_t(colour);
        LayerDrawer d(o, 1, (dir / "1").string());
        d.SegmentRaster(Loop(circle, 64), true, false);
        d.SegmentRaster(Loop(hole, 64), false, false);
        d.CalcBoundary();
        d.Render(nullptr);
        ASSERT_EQ(d.CanvasMode(), colour ? 5 : 6);
        for (std::size_t i = 0; i < d.Pix().size(); i += colour ? 4 : 1) pictures[colour].push_back(d.Pix()[i]);
        // What lands on disk reads back the same.
        EXPECT_EQ(io::ReadPix((dir / "1.png").string()).Model, colour ? io::ColorModel::RGBA : io::ColorModel::Gray);
    }
    EXPECT_EQ(pictures[0], pictures[1]);
    const auto partial = std::count_if(pictures[0].begin(), pictures[0].end(), [](int v) { return v > 0 && v < 200; });
    EXPECT_GT(partial, 50);  // the edges are anti-aliased, so the compositing itself is compared
}

// A grey layer kept for reuse marks the stretches its painter wrote to: every lit pixel lies in
// a marked stretch, the blank between two figures is not marked, and clearing the marked
// stretches leaves the canvas as blank as a new one, so the next layer drawn into it is the
// picture a new canvas gives. On a screen wider than a word of marks, with a figure across
// the word's edge and slanted (grey) edges.
TEST(DrawLayer, KeptGreyLayerMarksTheStretchesItPaints) {
    constexpr int kW = 4300, kH = 40, kStretch = raster::GrayLayerPainter::kStretch;
    const int words = raster::GrayLayerPainter::StretchWords(kW);
    ASSERT_EQ(words, 2);
    testing::TempDir dir;
    auto o = MakeOptions(kW, kH, dir.path());
    auto draw = [&](int layer, const std::vector<std::vector<std::pair<float, float>>>& solids,
                    std::optional<io::Image> image, std::vector<std::uint64_t> marks) {
        auto d = std::make_unique<LayerDrawer>(o, layer, "", std::move(image));
        d->KeepImage = true;
        d->MarkStretches = true;
        d->Stretches = std::move(marks);
        for (const auto& s : solids) d->SegmentRaster(Loop(s, kH), true, false);
        d->CalcBoundary();
        d->Render(nullptr);
        return d;
    };
    const std::vector<std::vector<std::pair<float, float>>> first = {
        Rect(30.5f, 5, 90, 20), {{4050.3f, 3}, {4170, 9.5f}, {4100, 35.2f}}, Rect(2000, 30, 2001.5f, 39)};
    auto a = draw(1, first, std::nullopt, {});
    ASSERT_EQ(a->CanvasMode(), raster::GrayLayerCanvas);
    ASSERT_EQ(a->Stretches.size(), std::size_t(kH) * std::size_t(words));
    auto marked = [&](const std::vector<std::uint64_t>& m, int x, int y) {
        const int s = x / kStretch;
        return (m[std::size_t(y) * std::size_t(words) + std::size_t(s / 64)] >> (s % 64) & 1) != 0;
    };
    int lit = 0, partial = 0;
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            const std::uint8_t v = a->Dest->Pix[std::size_t(y) * kW + x];
            if (v == 0) continue;
            ++lit;
            partial += v < 255;
            ASSERT_TRUE(marked(a->Stretches, x, y)) << x << ", " << y;
        }
    }
    EXPECT_GT(lit, 1000);
    EXPECT_GT(partial, 20);
    EXPECT_FALSE(marked(a->Stretches, 1000, 10));  // between the figures, inside their box
    EXPECT_TRUE(marked(a->Stretches, 4095, 9) && marked(a->Stretches, 4096, 9));

    // The canvas and its marks go round to the next layer.
    io::Image canvas = std::move(*a->Dest);
    std::vector<std::uint64_t> marks = std::move(a->Stretches);
    LayerDrawer::ClearStretches(canvas, marks);
    EXPECT_TRUE(std::all_of(canvas.Pix.begin(), canvas.Pix.end(), [](std::uint8_t v) { return v == 0; }));
    EXPECT_TRUE(std::all_of(marks.begin(), marks.end(), [](std::uint64_t w) { return w == 0; }));
    const std::vector<std::vector<std::pair<float, float>>> second = {Rect(60, 2, 4120.5f, 12.7f)};
    auto reused = draw(2, second, std::move(canvas), std::move(marks));
    auto fresh = draw(2, second, std::nullopt, {});
    EXPECT_EQ(reused->Dest->Pix, fresh->Dest->Pix);
    EXPECT_EQ(reused->Stretches, fresh->Stretches);
}

TEST(DrawLayer, CanvasThatCannotBePreparedIsAFaultyLayerNotABlankOne) {
    testing::TempDir dir;
    auto o = MakeOptions(301, 30, dir.path());  // packed gray needs a width divisible by 3
    o->DisplayController = plate::DisplayController::MonoRGBA;
    log::ResetForTests();
    LayerDrawer d(o, 7, (dir / "7").string());
    d.SegmentRaster(Loop(Rect(5, 5, 20, 20), 30), true, false);
    d.CalcBoundary();
    d.Render(nullptr);
    EXPECT_TRUE(d.CanvasFailed);
    EXPECT_FALSE(fs::exists(dir / "7.png"));
    EXPECT_NE(d.CanvasError.find("PPPA renderer: image width should be divisible by 3"), std::string::npos);
    EXPECT_NE(log::Display().find("prepare 4 canvas: PPPA renderer: image width should be divisible by 3"),
              std::string::npos);
}

}  // namespace
}  // namespace stiltwork::slicer
