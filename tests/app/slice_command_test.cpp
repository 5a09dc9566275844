// The headless slice command: a real model sliced for catalogue machines into print files that
// the print-file library reads back, and the refusals a user sees.
#include "app/slice_command.hpp"
#include "app/run_slice.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "io/image/png_decode.hpp"
#include "printfile/registry.hpp"
#include "support/paths.hpp"

namespace stiltwork::app {
namespace {

namespace fs = std::filesystem;
using stiltwork::testing::OcctModel;
using stiltwork::testing::ScratchTmp;
using stiltwork::testing::TempDir;

using testing::Slice;

TEST(SliceCommand, BearingBecomesEveryPrintFileWithTheSameLayers) {
    TempDir tmp;
    ScratchTmp scratchTmp(tmp);
    const fs::path& scratch = scratchTmp.path();
    const std::string model = OcctModel("bearing.stl").string();
    int expected = -1;
    for (std::string ext : {"cbddlp", "ctb", "pws", "pw0", "sl1", "uvj", "photon"}) {
        const fs::path out = tmp / ("bearing." + ext);
        ASSERT_EQ(Slice({model, "--printer", "mars", "--scale", "0.5", "--layer-height", "0.1", "-o", out.string()}), 0)
            << ext;
        auto printable = printfile::NewFormat(out.string(), {}).Printable();
        if (expected < 0) expected = printable->Size().Layers;
        EXPECT_GT(expected, 10);
        EXPECT_EQ(printable->Size().Layers, expected) << ext;
    }
    ASSERT_EQ(Slice({model, "--printer", "mars", "--scale", "0.5", "-o", (tmp / "plate").string()}), 0);
    EXPECT_TRUE(fs::exists(tmp / "plate" / "plate.json"));
    EXPECT_TRUE(fs::exists(tmp / "plate" / "1.png"));
    // Nothing is left behind in the temporary directory.
    for (const auto& entry : fs::directory_iterator(scratch)) ADD_FAILURE() << "left behind: " << entry.path();
}

TEST(SliceCommand, RefusesWhatCannotBeSliced) {
    TempDir tmp;
    const std::string model = OcctModel("bearing.stl").string();
    const std::string out = (tmp / "x.ctb").string();
    struct Case {
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {{model, "--printer", "mars", "--scale", "20", "-o", out}, 1},  // larger than the screen
        {{model, "--printer", "no-such-printer", "-o", out}, 1},
        {{(tmp / "missing.stl").string(), "-o", out}, 1},
        {{model}, 2},
        {{model, "--scale", "-1", "-o", out}, 2},
        {{model, "--copies", "2", "--copies", "3", "-o", out}, 1},  // two counts for one model
        {{model, "--copies", "0", "-o", out}, 2},
        {{model, "--copies", "2", "--accuracy", "4", "-o", out}, 2},
        {{model, "--copies", "40", "--printer", "mars", "-o", out}, 1},  // 40 bearings do not fit the Mars
    };
    ::testing::internal::CaptureStderr();
    Slice(cases[0].args);
    const std::string message = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(message.find("does not fit the build area (68.04 x 120.96 mm)"), std::string::npos) << message;
    for (const auto& c : cases) EXPECT_EQ(Slice(c.args), c.status) << c.args[0] << " " << c.args.size();
    EXPECT_FALSE(fs::exists(out));
    EXPECT_EQ(Slice({"--help"}), 0);
}

// Lit pixels of a layer image, and those of them on the outline (a lit pixel beside an unlit
// one): one row of pixels around every outline.
struct Lit {
    long area = 0, outline = 0;
};

Lit LitPixels(const fs::path& png) {
    std::string bytes = stiltwork::testing::ReadFile(png);
    auto img = io::DecodePNG(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    auto on = [&](int x, int y) {
        if (x < img.Bounds.X0 || y < img.Bounds.Y0 || x >= img.Bounds.X1 || y >= img.Bounds.Y1) return false;
        return img.Pix[img.Offset(x, y)] > 127;
    };
    Lit lit;
    for (int y = img.Bounds.Y0; y < img.Bounds.Y1; ++y)
        for (int x = img.Bounds.X0; x < img.Bounds.X1; ++x) {
            if (!on(x, y)) continue;
            ++lit.area;
            lit.outline += !(on(x - 1, y) && on(x + 1, y) && on(x, y - 1) && on(x, y + 1));
        }
    return lit;
}

// A binary STL of the box [x0, x1] x [y0, y1] x [z0, z1], mm.
struct Box {
    float x0, x1, y0, y1, z0, z1;
};

// Binary STL of boxes; with openBack, each box lacks its face at y1 (a model with an open face).
void WriteBoxes(const fs::path& path, const std::vector<Box>& boxes, bool openBack = false) {
    const int faces[12][3] = {{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7}, {0, 1, 5}, {0, 5, 4},
                              {1, 2, 6}, {1, 6, 5}, {2, 3, 7}, {2, 7, 6}, {3, 0, 4}, {3, 4, 7}};
    std::string bytes(80, '\0');
    const std::uint32_t count = std::uint32_t(boxes.size()) * (openBack ? 10 : 12);
    bytes.append(reinterpret_cast<const char*>(&count), 4);
    for (const Box& b : boxes) {
        const float c[8][3] = {{b.x0, b.y0, b.z0}, {b.x1, b.y0, b.z0}, {b.x1, b.y1, b.z0}, {b.x0, b.y1, b.z0},
                               {b.x0, b.y0, b.z1}, {b.x1, b.y0, b.z1}, {b.x1, b.y1, b.z1}, {b.x0, b.y1, b.z1}};
        for (int i = 0; i < 12; ++i) {
            if (openBack && (i == 8 || i == 9)) continue;
            const float normal[3] = {0, 0, 0};
            bytes.append(reinterpret_cast<const char*>(normal), sizeof normal);
            for (int k : faces[i]) bytes.append(reinterpret_cast<const char*>(c[k]), 3 * sizeof(float));
            bytes.append(2, '\0');
        }
    }
    stiltwork::testing::WriteFile(path, bytes);
}

void WriteBox(const fs::path& path, float x0, float x1, float y0, float y1, float z0, float z1) {
    WriteBoxes(path, {{x0, x1, y0, y1, z0, z1}});
}

// A model is sliced where the screen can show it, wherever its file puts it: a box far from the
// origin is centred on the screen, whole, in the plate directory and in a print file alike.
TEST(SliceCommand, ModelFarFromTheOriginIsCentredOnTheScreen) {
    TempDir tmp;
    ScratchTmp scratch(tmp);
    const fs::path model = tmp / "far.stl";
    WriteBox(model, 500, 510, -300, -280, 40, 41);
    ASSERT_EQ(Slice({model.string(), "--printer", "mars", "--layer-height", "0.1", "-o", (tmp / "plate").string()}), 0);
    ASSERT_EQ(Slice({model.string(), "--printer", "mars", "--layer-height", "0.1", "-o", (tmp / "far.sl1").string()}),
              0);
    auto printable = printfile::NewFormat((tmp / "far.sl1").string(), {}).Printable();
    ASSERT_EQ(printable->Size().Layers, 10);
    const double pixel = 68.04 / 1440;
    const double area = (10 / pixel) * (20 / pixel);
    for (int layer : {1, 5, 10}) {
        const fs::path png = tmp / "plate" / fmt::format("{}.png", layer);
        Lit lit = LitPixels(png);
        EXPECT_NEAR(double(lit.area), area, lit.outline + 4.0) << "layer " << layer;
        std::string bytes = stiltwork::testing::ReadFile(png);
        auto img = io::DecodePNG(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
        long x0 = img.Bounds.X1, x1 = -1, y0 = img.Bounds.Y1, y1 = -1;
        for (int y = img.Bounds.Y0; y < img.Bounds.Y1; ++y)
            for (int x = img.Bounds.X0; x < img.Bounds.X1; ++x)
                if (img.Pix[img.Offset(x, y)] > 127) {
                    x0 = std::min<long>(x0, x), x1 = std::max<long>(x1, x);
                    y0 = std::min<long>(y0, y), y1 = std::max<long>(y1, y);
                }
        EXPECT_NEAR((x0 + x1 + 1) / 2.0, (img.Bounds.X0 + img.Bounds.X1) / 2.0, 1.5) << "layer " << layer;
        EXPECT_NEAR((y0 + y1 + 1) / 2.0, (img.Bounds.Y0 + img.Bounds.Y1) / 2.0, 1.5) << "layer " << layer;
        // The print file holds the same layer.
        const auto gray = printable->LayerImage(layer - 1);
        long lit1 = 0;
        for (auto v : gray.pixels) lit1 += v > 127;
        EXPECT_EQ(lit1, lit.area) << "layer " << layer;
    }
}

// A single model wider than the screen but not longer than it is turned a quarter turn about Z
// and sliced whole, and the command says so; one that fits neither way is still refused.
TEST(SliceCommand, ModelThatFitsOnlyTurnedIsTurnedAQuarterTurn) {
    TempDir tmp;
    ScratchTmp scratch(tmp);
    const fs::path wide = tmp / "wide.stl", huge = tmp / "huge.stl";
    WriteBox(wide, 0, 100, 0, 30, 0, 1);  // the Mars screen is 68.04 x 120.96 mm
    WriteBox(huge, 0, 100, 0, 100, 0, 1);
    ::testing::internal::CaptureStderr();
    const int status =
        Slice({wide.string(), "--printer", "mars", "--layer-height", "0.1", "-o", (tmp / "plate").string()});
    const std::string message = ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(status, 0) << message;
    EXPECT_NE(
        message.find(
            "Turned the model a quarter turn about Z to fit the build area: 30.00 x 100.00 mm on 68.04 x 120.96 mm"),
        std::string::npos)
        << message;
    const double pixel = 68.04 / 1440;
    Lit lit = LitPixels(tmp / "plate" / "5.png");
    EXPECT_NEAR(double(lit.area), (30 / pixel) * (100 / pixel), lit.outline + 4.0);
    EXPECT_EQ(Slice({huge.string(), "--printer", "mars", "-o", (tmp / "huge.ctb").string()}), 1);
}

// Two boxes side by side, each without its back face: every layer cuts two open outlines too far
// apart to join. Each is closed by its own ends, as a lone open outline is, so every layer shows
// both boxes (they were left out, and whole layers of such models came out black).
TEST(SliceCommand, OutlinesThatMeetNoOtherAreClosedByTheirOwnEnds) {
    TempDir tmp;
    ScratchTmp scratch(tmp);
    const fs::path model = tmp / "open.stl";
    WriteBoxes(model, {{0, 10, 0, 10, 0, 5}, {20, 30, 0, 10, 0, 5}}, true);
    ASSERT_EQ(Slice({model.string(), "--printer", "mars", "--layer-height", "0.1", "-o", (tmp / "plate").string()}), 0);
    const double pixel = 68.04 / 1440;
    const double area = 2 * (10 / pixel) * (10 / pixel);
    for (int layer : {1, 25, 50}) {
        Lit lit = LitPixels(tmp / "plate" / fmt::format("{}.png", layer));
        EXPECT_NEAR(double(lit.area), area, lit.outline + 8.0) << "layer " << layer;
    }
}

// Copies packed on the plate never overlap: twelve bearings light twelve times the area of one
// on every layer, give or take a row of pixels around each copy's outline (a copy lands on the
// pixel grid a fraction of a pixel differently).
TEST(SliceCommand, TwelvePackedBearingsLightTwelveTimesTheAreaOfOne) {
    TempDir tmp;
    ScratchTmp scratch(tmp);
    const std::string model = OcctModel("bearing.stl").string();
    const std::vector<std::string> common = {"--printer", "x10", "--scale", "0.3", "--layer-height", "0.1"};
    auto run = [&](std::vector<std::string> extra, const fs::path& out) {
        std::vector<std::string> args = {model};
        args.insert(args.end(), common.begin(), common.end());
        args.insert(args.end(), extra.begin(), extra.end());
        args.insert(args.end(), {"-o", out.string()});
        return Slice(args);
    };
    ASSERT_EQ(run({}, tmp / "one"), 0);
    ASSERT_EQ(run({"--copies", "12", "--seed", "1", "--pack-steps", "200000"}, tmp / "twelve"), 0);
    int layers = 0;
    while (fs::exists(tmp / "one" / fmt::format("{}.png", layers + 1))) ++layers;
    ASSERT_GT(layers, 20);
    EXPECT_FALSE(fs::exists(tmp / "twelve" / fmt::format("{}.png", layers + 1)));
    for (int i = 1; i <= layers; ++i) {
        Lit one = LitPixels(tmp / "one" / fmt::format("{}.png", i));
        Lit twelve = LitPixels(tmp / "twelve" / fmt::format("{}.png", i));
        EXPECT_NEAR(double(twelve.area), 12.0 * one.area, 12.0 * one.outline + 12) << "layer " << i;
    }
}

}  // namespace
}  // namespace stiltwork::app

namespace stiltwork::app {
namespace {

// --hollow and --drain: a 20 mm box hollowed with a 2 mm wall shows its cavity in the middle
// layers, and a 3 mm drain hole (asked for below the floor's centre) in every floor layer.
TEST(SliceCommand, HollowedBoxShowsItsCavityAndItsDrainHole) {
    TempDir tmp;
    ScratchTmp scratch(tmp);
    const fs::path model = tmp / "box.stl";
    WriteBox(model, 0, 20, 0, 20, 0, 20);
    ASSERT_EQ(Slice({model.string(), "--printer", "mars", "--layer-height", "0.1", "--hollow", "2", "--precision", "4",
                     "--drain", "10,10,-5,1.5", "-o", (tmp / "plate").string()}),
              0);
    const double pixel = 68.04 / 1440, px2 = pixel * pixel;
    const double hole = M_PI * 1.5 * 1.5 / px2;
    for (int layer : {3, 10, 18}) {  // the floor, 2 mm thick
        Lit lit = LitPixels(tmp / "plate" / fmt::format("{}.png", layer));
        EXPECT_NEAR(double(lit.area), 400 / px2 - hole, 0.15 * hole + lit.outline / 2.0) << "layer " << layer;
    }
    Lit roof = LitPixels(tmp / "plate" / "195.png");
    EXPECT_NEAR(double(roof.area), 400 / px2, roof.outline / 2.0 + 4);
    // Mid-height: the wall only, the inner outline within a cell (0.16 mm) of 2 mm inside.
    Lit mid = LitPixels(tmp / "plate" / "100.png");
    EXPECT_NEAR(double(mid.area), (400 - 256) / px2, 64 * 0.16 / px2 + mid.outline / 2.0);

    struct Case {
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {{"--hollow", "2", "--drain", "1,2,3"}, 1},
        {{"--hollow", "2", "--drain", "1,2,3,0"}, 1},
        {{"--drain", "1,2,3,1"}, 2},  // drain holes need a hollowed model
        {{"--hollow", "2", "--precision", "6"}, 2},
        {{"--hollow", "10"}, 1},  // no cavity left
    };
    ::testing::internal::CaptureStderr();
    for (auto& c : cases) {
        std::vector<std::string> args = {model.string(), "--printer", "mars", "-o", (tmp / "x.sl1").string()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        EXPECT_EQ(Slice(args), c.status) << fmt::format("{}", fmt::join(c.args, " "));
    }
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("expected X,Y,Z,R"), std::string::npos) << err;
    EXPECT_NE(err.find("leaves no cavity"), std::string::npos) << err;
}

}  // namespace
}  // namespace stiltwork::app
