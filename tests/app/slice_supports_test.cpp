// The slice command with supports: the layers below the lifted model show the supports, and
// a support configuration that cannot be built is refused before any work.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/run_slice.hpp"
#include "printfile/registry.hpp"
#include "support/paths.hpp"

namespace stiltwork::app {
namespace {

namespace fs = std::filesystem;
using stiltwork::testing::OcctModel;
using stiltwork::testing::TempDir;
using testing::Slice;

// Lit pixels of a layer of the print file.
std::size_t LitPixels(const printfile::Printable& p, int layer) {
    auto img = p.LayerImage(layer);
    std::size_t n = 0;
    for (std::uint8_t v : img.pixels) n += v > 127;
    return n;
}

TEST(SliceCommand, SupportsLiftTheModelAndAreSlicedWithIt) {
    TempDir tmp;
    const std::string model = OcctModel("bearing.stl").string();
    const fs::path plain = tmp / "plain.sl1", supported = tmp / "supported.sl1";
    ASSERT_EQ(Slice({model, "--printer", "sl1", "--scale", "0.3", "--layer-height", "0.1", "-o", plain.string()}), 0);
    ASSERT_EQ(Slice({model, "--printer", "sl1", "--scale", "0.3", "--layer-height", "0.1", "--supports",
                     "--baseplate", "-o", supported.string()}),
              0);
    auto a = printfile::NewFormat(plain.string(), {}).Printable();
    auto b = printfile::NewFormat(supported.string(), {}).Printable();
    // Lifted by 5 mm: about 50 more layers at 0.1 mm, and the lowest ones are supports only.
    EXPECT_NEAR(b->Size().Layers - a->Size().Layers, 50, 2);
    EXPECT_GT(LitPixels(*b, 0), 0u);
    EXPECT_GT(LitPixels(*b, 30), 0u);

    // A pin of 1e30 mm aborted the process inside the ray index; it is refused like a spacing of 0.
    for (const char* bad : {R"({"Min_dist": 0})", R"({"head_front_radius_mm": 1e30})", R"({"head_penetration_mm": 3e38})"}) {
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
