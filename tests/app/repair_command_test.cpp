// Repair on the command line: `stiltwork repair IN OUT`, and `slice --repair` on head.stl, whose
// side has seven small squares wound inside out that leave holes in the layers as it stands.
#include "app/repair_command.hpp"
#include "app/run_slice.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <sstream>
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
using stiltwork::testing::ScratchTmp;
using stiltwork::testing::TempDir;

int Repair(std::vector<std::string> args) {
    args.insert(args.begin(), "repair");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    return RepairCommand(int(argv.size()), argv.data());
}

// A layer image as one byte per pixel (1 where lit), and its size.
struct Layer {
    int w = 0, h = 0;
    std::vector<std::uint8_t> lit;
    bool At(int x, int y) const { return x >= 0 && y >= 0 && x < w && y < h && lit[std::size_t(y) * w + x]; }
};

Layer Load(const fs::path& png) {
    std::string bytes = stiltwork::testing::ReadFile(png);
    io::Image img = io::DecodePNG({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    if (img.Model != io::ColorModel::Gray) img = io::ToRGBA(img);
    Layer l{img.Width(), img.Height(), {}};
    l.lit.resize(std::size_t(l.w) * l.h);
    for (int y = 0; y < l.h; ++y)
        for (int x = 0; x < l.w; ++x) l.lit[std::size_t(y) * l.w + x] = img.Pix[img.Offset(x, y)] > 127;
    return l;
}

// Lit pixels, and the pixels on the outline (lit with an unlit 4-neighbour).
struct LayerArea {
    long lit = 0, outline = 0;
};

LayerArea Measure(const Layer& l) {
    LayerArea a;
    for (int y = 0; y < l.h; ++y) {
        for (int x = 0; x < l.w; ++x) {
            if (!l.At(x, y)) continue;
            ++a.lit;
            if (!l.At(x - 1, y) || !l.At(x + 1, y) || !l.At(x, y - 1) || !l.At(x, y + 1)) ++a.outline;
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
    const std::string model = OcctModel("head.stl").string();
    const fs::path before = tmp / "before", after = tmp / "after";
    std::vector<std::string> common{"--printer", "mars", "--scale", "0.18", "--layer-height", "0.05"};
    auto args = [&](const fs::path& out, bool repair) {
        std::vector<std::string> a{model, "-o", out.string()};
        a.insert(a.end(), common.begin(), common.end());
        if (repair) a.push_back("--repair");
        return a;
    };
    {
        ScratchTmp scratch(tmp);
        ASSERT_EQ(testing::Slice(args(before, false)), 0);
        ASSERT_EQ(testing::Slice(args(after, true)), 0);
    }

    // Layer n (from 1) is cut at the middle of its 0.05 mm. The squares lie 19.8 to 20.5 mm above
    // the model's base (3.56 to 3.69 mm once scaled): layer 73 is cut through them.
    constexpr int kSquaresLayer = 73;
    auto layer = [](const fs::path& dir, int n) { return dir / (std::to_string(n) + ".png"); };
    // What the repair loses in layer n. Slicing the broken model closes each open outline by
    // its own ends, which fills the cavities it cuts open (the water jackets) over many layers;
    // the repaired layers open them again, so pixels lit only before repair are no loss. What
    // repair really drops (a part turned inside out, or the larger winding class flipped instead
    // of the smaller) empties the layers it spans: each repaired layer must light at least 70 %
    // of what the broken one lights (the cavities take at most 22 % of a layer).
    std::ostringstream losing;
    int layers = 0;
    for (int n = 1; fs::exists(layer(before, n)); ++n) {
        ASSERT_TRUE(fs::exists(layer(after, n))) << n;
        const Layer here = Load(layer(before, n)), a = Load(layer(after, n));
        ASSERT_EQ(a.lit.size(), here.lit.size()) << n;
        LayerArea was = Measure(here), is = Measure(a);
        if (double(is.lit) < 0.7 * double(was.lit))
            losing << " " << n << " (" << was.lit << " -> " << is.lit << " lit)";
        if (n == kSquaresLayer) {
            std::printf("layer %d: %ld lit pixels before repair, %ld after (outline %ld)\n", n, was.lit, is.lit,
                        was.outline);
            EXPECT_GT(is.lit, was.lit + 50) << "the squares' area is lit after repair";
        }
        layers = n;
    }
    EXPECT_GT(layers, kSquaresLayer);
    EXPECT_EQ(losing.str(), "") << "layers whose lit area the repair lost";
}

}  // namespace
}  // namespace stiltwork::app
