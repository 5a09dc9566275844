// The printer host's build flavour through the real process: the "build" file of the directory
// the editor works in is read when it starts, and its BMP flavour makes slice jobs write BMP
// layer images.
#include <gtest/gtest.h>

#include <filesystem>

#include "api/slice_requests.hpp"
#include "slicer/slice_support.hpp"
#include "support/paths.hpp"
#include "support/server_process.hpp"

namespace stiltwork::testing {
namespace {

namespace fs = std::filesystem;

TEST(BuildFlavour, TheWorkingDirectorysBmpFlavourWritesBmpLayers) {
    struct Case {
        const char* build;  // nullptr: no file
        const char* layer;
    };
    for (const Case c : {Case{" bmp\n", "1.bmp"}, Case{nullptr, "1.png"}}) {
        SCOPED_TRACE(c.layer);
        ServerProcess server;
        if (c.build) WriteFile(server.WorkDir() / "build", c.build);
        server.Start();
        slicer::testmesh::Builder b;
        b.Box({0, 0, 0}, {5, 4, 1});
        std::string dir;
        int layers = 0;
        SliceTestPlate(*server.Client(), b.Done(), "", "flavour", dir, layers);
        ASSERT_GT(layers, 0);
        EXPECT_TRUE(fs::exists(fs::path(dir) / c.layer)) << dir;
        EXPECT_FALSE(fs::exists(fs::path(dir) / (c.build ? "1.png" : "1.bmp"))) << dir;
    }
}

}  // namespace
}  // namespace stiltwork::testing
