// Repair on the command line: `stiltwork repair IN OUT`, and `slice --repair` on head.stl, whose
// side has seven small squares wound inside out that leave holes in the layers as it stands.
#include "app/repair_command.hpp"
#include "app/run_slice.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "io/image/convert.hpp"
#include "io/image/png_decode.hpp"
#include "io/load_type.hpp"
#include "meshops/health.hpp"
#include "support/paths.hpp"

namespace stiltwork::app {
namespace {

namespace fs = std::filesystem;
using stiltwork::testing::OcctModel;
using stiltwork::testing::TempDir;

int Repair(std::vector<std::string> args) {
    args.insert(args.begin(), "repair");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    return RepairCommand(int(argv.size()), argv.data());
}

// Lit pixels of a layer image, and the pixels on its outline (lit with an unlit 4-neighbour).
struct LayerArea {
    long lit = 0, outline = 0;
};

LayerArea Measure(const fs::path& png) {
    std::string bytes = stiltwork::testing::ReadFile(png);
    io::Image img = io::DecodePNG({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    if (img.Model != io::ColorModel::Gray) img = io::ToRGBA(img);
    int w = img.Width(), h = img.Height();
    auto lit = [&](int x, int y) {
        return x >= 0 && y >= 0 && x < w && y < h && img.Pix[img.Offset(x, y)] > 127;
    };
    LayerArea a;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            if (!lit(x, y)) continue;
            ++a.lit;
            if (!lit(x - 1, y) || !lit(x + 1, y) || !lit(x, y - 1) || !lit(x, y + 1)) ++a.outline;
        }
    }
    return a;
}

TEST(RepairCommand, WritesABinarySTLThatChecksClean) {
    TempDir tmp;
    const fs::path out = tmp / "head-repaired.stl";
    ASSERT_EQ(Repair({OcctModel("head.stl").string(), out.string()}), 0);
    meshops::Health before = meshops::CheckHealth(io::LoadType(OcctModel("head.stl").string(), "stl"));
    geometry::Mesh repaired = io::LoadType(out.string(), "stl");
    ASSERT_GT(repaired.Count(), 100000u);
    meshops::Health h = meshops::CheckHealth(repaired);
    EXPECT_EQ(h.FlippedFacets, 0u);
    EXPECT_EQ(h.InsideOutParts, 0u);
    EXPECT_EQ(h.NonManifoldEdges, 0u);
    EXPECT_EQ(h.DuplicateFacets, 0u);
    EXPECT_LT(h.DegenerateFacets, before.DegenerateFacets);  // slivers no flip can mend stay
    EXPECT_LT(h.OpenEdges, before.OpenEdges);
    EXPECT_LT(h.Holes, before.Holes);
    EXPECT_EQ(Repair({(tmp / "missing.stl").string(), out.string()}), 1);
    EXPECT_EQ(Repair({OcctModel("head.stl").string()}), 2);
}

TEST(RepairCommand, RepairedHeadIsLitWhereItsInsideOutSquaresAre) {
    TempDir tmp;
    const fs::path scratch = tmp / "scratch";
    fs::create_directories(scratch);
    const char* oldTmp = std::getenv("TMPDIR");
    const std::string savedTmp = oldTmp ? oldTmp : "";
    ::setenv("TMPDIR", scratch.c_str(), 1);
    const std::string model = OcctModel("head.stl").string();
    const fs::path before = tmp / "before", after = tmp / "after";
    std::vector<std::string> common{"--printer", "mars", "--scale", "0.18", "--layer-height", "0.05"};
    auto args = [&](const fs::path& out, bool repair) {
        std::vector<std::string> a{model, "-o", out.string()};
        a.insert(a.end(), common.begin(), common.end());
        if (repair) a.push_back("--repair");
        return a;
    };
    ASSERT_EQ(testing::Slice(args(before, false)), 0);
    ASSERT_EQ(testing::Slice(args(after, true)), 0);
    if (oldTmp) ::setenv("TMPDIR", savedTmp.c_str(), 1);
    else ::unsetenv("TMPDIR");

    // Layer n (from 1) is cut at the middle of its 0.05 mm: z = 5.3 mm is layer 106.
    constexpr int kSquaresLayer = 106;
    int layers = 0;
    long bestGain = 0;
    int losing = 0;
    int bestLayer = 0;
    for (int n = 1; fs::exists(before / (std::to_string(n) + ".png")); ++n) {
        ASSERT_TRUE(fs::exists(after / (std::to_string(n) + ".png"))) << n;
        LayerArea b = Measure(before / (std::to_string(n) + ".png"));
        LayerArea a = Measure(after / (std::to_string(n) + ".png"));
        if (a.lit < b.lit - b.outline) {
            ++losing;
            std::printf("layer %d lost more than one pixel row of its outline: %ld lit pixels before, %ld after\n", n, b.lit, a.lit);
        }
        if (a.lit - b.lit > bestGain) bestGain = a.lit - b.lit, bestLayer = n;
        if (n == kSquaresLayer) {
            std::printf("layer %d (z = 5.3 mm): %ld lit pixels before repair, %ld after (outline %ld)\n", n, b.lit, a.lit, b.outline);
            EXPECT_GT(a.lit, b.lit + 50) << "the squares' area is lit after repair";
        }
        layers = n;
    }
    EXPECT_GT(layers, kSquaresLayer);
    std::printf("largest gain: %ld pixels at layer %d; %d layers lose area\n", bestGain, bestLayer, losing);
}

}  // namespace
}  // namespace stiltwork::app
