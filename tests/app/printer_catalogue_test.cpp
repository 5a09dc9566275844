// Slicing for a catalogue machine by its short name writes the machine's own print file, and
// that file reads back through the print-file library with every layer on the machine's screen.
#include "app/run_slice.hpp"
#include "app/slice_command.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "printers/machine_catalogue.hpp"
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
    const std::array<std::array<float, 3>, 8> c = {
        {{0, 0, 0}, {x, 0, 0}, {x, y, 0}, {0, y, 0}, {0, 0, z}, {x, 0, z}, {x, y, z}, {0, y, z}}};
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
    for (const std::string name :
         {"elfin", "sonic-mini", "polaris", "orange10", "orange30", "s400", "shuffle", "inkspire", "mars5-ultra"}) {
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

// A printer of the user's own is sliced for by its name, into its own format, on its screen of
// taller-than-wide pixels; a machine configuration file does the same.
TEST(PrinterCatalogue, OwnPrintersAndMachineFilesSliceOnTheirScreens) {
    TempDir tmp;
    ScratchTmp scratch(tmp);
    // The own-printer file is looked for in the working directory.
    struct WorkIn {
        fs::path saved = fs::current_path();
        explicit WorkIn(const fs::path& dir) { fs::current_path(dir); }
        ~WorkIn() { fs::current_path(saved); }
    } work(tmp.path());
    const fs::path model = tmp / "box.stl";
    stiltwork::testing::WriteFile(model, BoxStl(8, 6, 0.3f));
    printers::CatalogueMachine own;
    own.title = "Workshop 12K";
    own.extension = ".goo";
    own.width = 2000;
    own.height = 1000;
    own.pixelX = 19;
    own.pixelY = 24;
    own.buildHeight = 120;
    const std::string name = printers::AddOwnMachine(own).name;
    stiltwork::testing::WriteFile(
        tmp / "machine.json",
        R"({"Name": "Lab", "ProjectorWidth": 2000, "ProjectorHeight": 1000, "XYRes": 19, "YRes": 24})");
    for (const std::vector<std::string>& choice :
         {std::vector<std::string>{"--printer", name},
          std::vector<std::string>{"--machine", (tmp / "machine.json").string()}}) {
        SCOPED_TRACE(choice[1]);
        const fs::path out = tmp / "box.goo";
        std::vector<std::string> args = {model.string(), "--layer-height", "0.1", "-o", out.string()};
        args.insert(args.end(), choice.begin(), choice.end());
        ASSERT_EQ(Slice(args), 0);
        auto print = printfile::NewFormat(out.string(), {}).Printable();
        EXPECT_EQ(print->Size().X, 2000);
        EXPECT_EQ(print->Size().Y, 1000);
        EXPECT_NEAR(print->Size().Millimeter.X, 38, 1e-4);
        EXPECT_NEAR(print->Size().Millimeter.Y, 24, 1e-4);
        // The 8 x 6 mm box spans 8 mm of 19 um pixels one way and 6 mm of 24 um pixels the other.
        const auto image = print->LayerImage(1);
        int x0 = image.width, x1 = -1, y0 = image.height, y1 = -1;
        for (int y = 0; y < image.height; ++y)
            for (int x = 0; x < image.width; ++x)
                if (image.At(x, y) > 127)
                    x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
        EXPECT_NEAR((x1 - x0 + 1) * 0.019, 8, 0.04);
        EXPECT_NEAR((y1 - y0 + 1) * 0.024, 6, 0.05);
    }
}

}  // namespace
}  // namespace stiltwork::app
