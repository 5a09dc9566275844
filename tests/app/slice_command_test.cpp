// The headless slice command: a real model sliced for catalogue machines into print files that
// the print-file library reads back, and the refusals a user sees.
#include "app/slice_command.hpp"
#include "app/run_slice.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "printfile/registry.hpp"
#include "support/paths.hpp"

namespace stiltwork::app {
namespace {

namespace fs = std::filesystem;
using stiltwork::testing::OcctModel;
using stiltwork::testing::TempDir;

using testing::Slice;

TEST(SliceCommand, BearingBecomesEveryPrintFileWithTheSameLayers) {
    TempDir tmp;
    // The command's plate directories go to a temporary directory of this test's own.
    const fs::path scratch = tmp / "scratch";
    fs::create_directories(scratch);
    const char* oldTmp = std::getenv("TMPDIR");
    const std::string savedTmp = oldTmp ? oldTmp : "";
    ::setenv("TMPDIR", scratch.c_str(), 1);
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
    if (oldTmp) ::setenv("TMPDIR", savedTmp.c_str(), 1);
    else ::unsetenv("TMPDIR");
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
    };
    ::testing::internal::CaptureStderr();
    Slice(cases[0].args);
    const std::string message = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(message.find("does not fit the build area (68.04 x 120.96 mm)"), std::string::npos) << message;
    for (const auto& c : cases) EXPECT_EQ(Slice(c.args), c.status) << c.args[0] << " " << c.args.size();
    EXPECT_FALSE(fs::exists(out));
    EXPECT_EQ(Slice({"--help"}), 0);
}

}  // namespace
}  // namespace stiltwork::app
