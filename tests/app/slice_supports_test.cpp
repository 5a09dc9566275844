// The slice command with supports: the layers below the lifted model show the supports, a
// support configuration that cannot be built is refused before any work, and figurines print
// with nothing starting in mid-air.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "app/run_slice.hpp"
#include "geometry/shapes.hpp"
#include "printfile/registry.hpp"
#include "support/figurines.hpp"
#include "support/paths.hpp"

namespace stiltwork::app {
namespace {

namespace fs = std::filesystem;
using stiltwork::testing::OcctModel;
using stiltwork::testing::TempDir;
using stiltwork::testing::WriteFigurineSTL;
using testing::Slice;

// Lit pixels of a layer of the print file.
std::size_t LitPixels(const printfile::Printable& p, int layer) {
    auto img = p.LayerImage(layer);
    std::size_t n = 0;
    for (std::uint8_t v : img.pixels) n += v > 127;
    return n;
}

// Regions of at least minPixels lit pixels (8-connected, above half grey) of a layer that touch
// no lit pixel of the layer below: they would print onto nothing.
int MidAirRegions(const printfile::GrayImage& cur, const printfile::GrayImage& below, int minPixels) {
    const int w = cur.width, h = cur.height;
    std::vector<int> label(std::size_t(w) * h, 0);
    std::vector<int> stack;
    int count = 0, next = 0;
    for (int start = 0; start < w * h; start++) {
        if (cur.pixels[start] <= 127 || label[start]) continue;
        ++next;
        bool held = false;
        int area = 0;
        stack.push_back(start);
        label[start] = next;
        while (!stack.empty()) {
            int p = stack.back();
            stack.pop_back();
            area++;
            held = held || below.pixels[p] > 127;
            int x = p % w, y = p / w;
            for (int dy = -1; dy <= 1; dy++)
                for (int dx = -1; dx <= 1; dx++) {
                    int nx = x + dx, ny = y + dy;
                    if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
                    int q = ny * w + nx;
                    if (cur.pixels[q] > 127 && !label[q]) label[q] = next, stack.push_back(q);
                }
        }
        count += !held && area >= minPixels;
    }
    return count;
}

// Figurines whose snouts, horns and tails started in mid-air with the points alone: with the
// default supports no region of 4 pixels or more starts in mid-air on a 47.25 um screen at
// 0.05 mm layers.
TEST(SliceCommand, FigurinesStartNothingInMidAir) {
    TempDir tmp;
    const fs::path machine = tmp / "machine.json", profile = tmp / "profile.json";
    std::ofstream(machine) << R"({"Name": "Figurines", "ProjectorWidth": 960, "ProjectorHeight": 960, )"
                              R"("XYRes": 47.25, "YRes": 47.25})";
    std::ofstream(profile) << R"({"Title": "50 um", "Depth": 50, "CureTime": 8, "SupportCureTime": 40, )"
                              R"("SupportLayerNumber": 4, "FillColor": "#ffffff", "BlankColor": "#000000"})";
    struct Case {
        const char* name;
        bool lying;
    };
    for (const Case& c : {Case{"cow", true}, Case{"bull", false}, Case{"diplodocus", false}}) {
        const fs::path model = tmp / (std::string(c.name) + (c.lying ? "-lying.stl" : "-standing.stl"));
        if (!WriteFigurineSTL(c.name, c.lying, model))
            GTEST_SKIP() << "CGAL's demo meshes (libcgal-demo) are not installed";
        const fs::path out = tmp / (model.stem().string() + ".sl1");
        ASSERT_EQ(Slice({model.string(), "--machine", machine.string(), "--profile", profile.string(), "--supports",
                         "--baseplate", "-o", out.string()}),
                  0)
            << c.name;
        auto p = printfile::NewFormat(out.string(), {}).Printable();
        int midair = 0;
        printfile::GrayImage below = p->LayerImage(0);
        for (int l = 1; l < p->Size().Layers; l++) {
            printfile::GrayImage cur = p->LayerImage(l);
            midair += MidAirRegions(cur, below, 4);
            below = std::move(cur);
        }
        EXPECT_EQ(midair, 0) << model.stem();
    }
}

// A block closed inside a hollow box floats in the cavity: with pillars kept off the model no
// support can reach it, and the command says what is left in mid-air and where instead of only
// counting dropped heads.
TEST(SliceCommand, SupportsReportWhatIsLeftInMidAir) {
    TempDir tmp;
    geometry::Mesh m = geometry::testing::GridBox(4, {0, 0, 0}, {20, 20, 20});
    geometry::Mesh cavity = geometry::testing::GridBox(4, {2, 2, 2}, {18, 18, 18});
    cavity.FlipNormals();
    m.MergeNoSort(cavity);
    m.MergeNoSort(geometry::testing::GridBox(4, {8, 8, 8}, {12, 12, 12}));
    m.CalcBoundaries();
    const fs::path model = tmp / "boxed.stl";
    m.SaveSTL(model);
    const fs::path cfg = tmp / "cfg.json";
    std::ofstream(cfg) << R"({"b2b": false})";
    ::testing::internal::CaptureStderr();
    int rc = Slice({model.string(), "--printer", "sl1", "--layer-height", "0.1", "--supports", "--support-config",
                    cfg.string(), "-o", (tmp / "boxed.sl1").string()});
    std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(rc, 0) << err;
    // Lifted by 5 mm: the inner block starts at 13 mm, with nothing under it but the cavity.
    EXPECT_NE(err.find("Left in mid-air: 1 region "), std::string::npos) << err;
    EXPECT_NE(err.find(", 13.0"), std::string::npos) << err;
    EXPECT_EQ(err.find("Unreached points: 0 "), std::string::npos) << err;
}

TEST(SliceCommand, SupportsLiftTheModelAndAreSlicedWithIt) {
    TempDir tmp;
    const std::string model = OcctModel("bearing.stl").string();
    const fs::path plain = tmp / "plain.sl1", supported = tmp / "supported.sl1";
    ASSERT_EQ(Slice({model, "--printer", "sl1", "--scale", "0.3", "--layer-height", "0.1", "-o", plain.string()}), 0);
    ASSERT_EQ(Slice({model, "--printer", "sl1", "--scale", "0.3", "--layer-height", "0.1", "--supports", "--baseplate",
                     "-o", supported.string()}),
              0);
    auto a = printfile::NewFormat(plain.string(), {}).Printable();
    auto b = printfile::NewFormat(supported.string(), {}).Printable();
    // Lifted by 5 mm: about 50 more layers at 0.1 mm, and the lowest ones are supports only.
    EXPECT_NEAR(b->Size().Layers - a->Size().Layers, 50, 2);
    EXPECT_GT(LitPixels(*b, 0), 0u);
    EXPECT_GT(LitPixels(*b, 30), 0u);

    // A pin of 1e30 mm aborted the process inside the ray index; it is refused like a spacing of 0.
    for (const char* bad :
         {R"({"Min_dist": 0})", R"({"head_front_radius_mm": 1e30})", R"({"head_penetration_mm": 3e38})"}) {
        const fs::path cfg = tmp / "bad.json";
        std::ofstream(cfg) << bad;
        EXPECT_EQ(Slice({model, "--printer", "sl1", "--scale", "0.3", "--supports", "--support-config", cfg.string(),
                         "-o", (tmp / "x.sl1").string()}),
                  1)
            << bad;
        EXPECT_FALSE(fs::exists(tmp / "x.sl1"));
    }
}

}  // namespace
}  // namespace stiltwork::app
