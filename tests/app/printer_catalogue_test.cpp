// Slicing for a catalogue machine by its short name writes the machine's own print file, and
// that file reads back through the print-file library with every layer on the machine's screen.
#include "app/slice_command.hpp"
#include "app/run_slice.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "printfile/registry.hpp"
#include "support/paths.hpp"

namespace stiltwork::app {
namespace {

namespace fs = std::filesystem;
using stiltwork::testing::ScratchTmp;
using stiltwork::testing::TempDir;

using testing::Slice;

// An axis-aligned box as an ASCII STL, wound outwards.
std::string BoxStl(float x, float y, float z) {
    const std::array<std::array<float, 3>, 8> c = {{{0, 0, 0}, {x, 0, 0}, {x, y, 0}, {0, y, 0},
                                                   {0, 0, z}, {x, 0, z}, {x, y, z}, {0, y, z}}};
    const int faces[12][3] = {{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7}, {0, 1, 5}, {0, 5, 4},
                              {1, 2, 6}, {1, 6, 5}, {2, 3, 7}, {2, 7, 6}, {3, 0, 4}, {3, 4, 7}};
    std::string stl = "solid box\n";
    for (const auto& f : faces) {
        stl += " facet normal 0 0 0\n  outer loop\n";
        for (int k : f) stl += fmt::format("   vertex {} {} {}\n", c[k][0], c[k][1], c[k][2]);
        stl += "  endloop\n endfacet\n";
    }
    return stl + "endsolid box\n";
}

// The machines whose native files are not ChiTu ".cbddlp"/".ctb" ones, each in its own format.
TEST(PrinterCatalogue, EveryMachineGetsAFileThatReadsBackWithItsLayers) {
    TempDir tmp;
    ScratchTmp scratch(tmp);
    const fs::path model = tmp / "box.stl";
    stiltwork::testing::WriteFile(model, BoxStl(8, 6, 0.6f));  // 6 layers of 0.1 mm
    const auto machines = printfile::Machines();
    for (const std::string name : {"elfin", "sonic-mini", "polaris", "orange10", "orange30", "s400", "shuffle",
                                   "inkspire"}) {
        SCOPED_TRACE(name);
        auto it = machines.find(name);
        ASSERT_NE(it, machines.end());
        const auto& machine = it->second;
        const fs::path out = tmp / (name + machine.Extension);
        ASSERT_EQ(Slice({model.string(), "--printer", name, "--layer-height", "0.1", "-o", out.string()}), 0);

        auto print = printfile::NewFormat(out.string(), {}).Printable();
        ASSERT_EQ(print->Size().Layers, 6);
        EXPECT_EQ(print->Size().X, machine.Machine.Size.X);
        EXPECT_EQ(print->Size().Y, machine.Machine.Size.Y);
        EXPECT_NEAR(print->LayerZ(5), 0.6f, 1e-4);
        // The default resin has no slow-section speed: bottom layers lift at the normal speed.
        EXPECT_GT(print->LayerExposure(0).LiftSpeed, 0);
        // The box stands in every layer: a layer that reads back black lost the model.
        for (int layer : {0, 5}) {
            const auto image = print->LayerImage(layer);
            EXPECT_GT(std::count_if(image.pixels.begin(), image.pixels.end(), [](auto p) { return p > 0; }), 0)
                << layer;
        }
    }
}

}  // namespace
}  // namespace stiltwork::app
