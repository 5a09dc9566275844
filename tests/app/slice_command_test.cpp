// The headless slice command: a real model sliced for catalogue machines into print files that
// the print-file library reads back, and the refusals a user sees.
#include "app/slice_command.hpp"
#include "app/run_slice.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "io/image/png_decode.hpp"
#include "printfile/registry.hpp"
#include "support/paths.hpp"

namespace stiltwork::app {
namespace {

namespace fs = std::filesystem;
using stiltwork::testing::OcctModel;
using stiltwork::testing::TempDir;

using testing::Slice;

// The command's plate directories go to a temporary directory of the test's own while it lives.
struct ScratchTmp {
    fs::path dir;
    bool had;
    std::string saved;
    explicit ScratchTmp(const TempDir& tmp) : dir(tmp / "scratch") {
        fs::create_directories(dir);
        const char* old = std::getenv("TMPDIR");
        had = old != nullptr;
        saved = old ? old : "";
        ::setenv("TMPDIR", dir.c_str(), 1);
    }
    ~ScratchTmp() {
        if (had) ::setenv("TMPDIR", saved.c_str(), 1);
        else ::unsetenv("TMPDIR");
    }
};

TEST(SliceCommand, BearingBecomesEveryPrintFileWithTheSameLayers) {
    TempDir tmp;
    ScratchTmp scratchTmp(tmp);
    const fs::path& scratch = scratchTmp.dir;
    const std::string model = OcctModel("bearing.stl").string();
    int expected = -1;
    for (std::string ext : {"cbddlp", "ctb", "pws", "pw0", "sl1", "uvj", "photon"}) {
        const fs::path out = tmp / ("bearing." + ext);
        ASSERT_EQ(Slice({model, "--printer", "mars", "--scale", "0.5", "--layer-height", "0.1", "-o", out.string()}),
                  0)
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
