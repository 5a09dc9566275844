// Slice job pieces that need no render: the progress percentage, description.txt, and the
// registry that decides which client-named directories are plate directories.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "core/temp_files.hpp"
#include "plate/plate_directories.hpp"
#include "slicer/job/multi_material.hpp"
#include "slicer/job/progress.hpp"
#include "support/paths.hpp"

namespace stiltwork::slicer::job {
namespace {

namespace fs = std::filesystem;

// With several objects, the last argument counts those already finished: layer 50 of 100 with one
// of two done is (0.5 + 1) / 2, hence 75, and (0.3 + 1) / 3 is written as 43. A layer count of
// zero gives "0" rather than a division by zero.
TEST(SliceProgress, PercentageOverLayersAndObjects) {
    struct Case {
        int layer, count, objects, current;
        const char* want;
    };
    const Case cases[] = {
        {0, 0, 0, 0, "0"},     {5, 0, 0, 0, "0"},     {50, 200, 0, 0, "25"}, {200, 200, 0, 0, "100"},
        {50, 100, 2, 0, "25"}, {50, 100, 2, 1, "75"}, {30, 100, 3, 1, "43"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Percentage(c.layer, c.count, c.objects, c.current), c.want) << c.layer << "/" << c.count;
}

TEST(SliceDescription, NamesTheMaterialsEachLayerUses) {
    testing::TempDir dir;
    for (int n = 1; n <= 3; ++n) testing::WriteFile(dir / (std::to_string(n) + "-1.png"), "");
    // Blue runs two layers further than Red and uses another extension, so layers 4 and 5 must
    // list Blue alone and both .png and .bmp must count.
    for (int n = 1; n <= 5; ++n) testing::WriteFile(dir / (std::to_string(n) + "-2.bmp"), "");
    testing::WriteFile(dir / "4-1-1.png", "");  // a multi-cure copy is not the layer itself
    // Suffixes and names pair up by position. The line break stands between lines, so the last one
    // has none.
    EXPECT_EQ(Description(dir.path().string(), {"-1", "-2"}, {"Red", "Blue"}, 5),
              "Layer 1 using following profiles: Red - Blue - \r\n"
              "Layer 2 using following profiles: Red - Blue - \r\n"
              "Layer 3 using following profiles: Red - Blue - \r\n"
              "Layer 4 using following profiles: Blue - \r\n"
              "Layer 5 using following profiles: Blue - ");
}

TEST(PlateDirectories, ResolvesOnlyRegisteredDirectoriesInAnySpelling) {
    testing::TempDir outside;
    testing::TempDir tmp;
    ::setenv("TMPDIR", tmp.path().c_str(), 1);
    // TMPDIR now names tmp, so these directories lie inside the temporary directory, while outside
    // was made before the change and does not.
    fs::create_directories(tmp / "lumo-slicer1");
    fs::create_directories(tmp / "other");
    fs::create_directory_symlink(tmp / "lumo-slicer1", tmp / "link");

    EXPECT_TRUE(plate::RegisterDirectory(tmp / "lumo-slicer1"));
    EXPECT_FALSE(plate::RegisterDirectory(outside.path()));
    EXPECT_FALSE(plate::RegisterDirectory(tmp.path()));
    // Every accepted spelling must come back as this one path, with links and dots resolved; the
    // temporary directory may itself lie behind a link.
    const auto want = fs::canonical(tmp / "lumo-slicer1");
    struct Case {
        std::string path;
        bool found;
    };
    const Case cases[] = {
        {(tmp / "lumo-slicer1").string(), true},
        {(tmp / "lumo-slicer1").string() + "/", true},
        {(tmp / "other" / ".." / "lumo-slicer1").string(), true},
        {(tmp / "link").string(), true},
        {(tmp / "other").string(), false},
        {(tmp / "lumo-slicer1" / "..").string(), false},
        {outside.path().string(), false},
        {"/", false},
        {"", false},
        {"relative", false},
    };
    for (const auto& c : cases) {
        auto got = plate::ResolveDirectory(c.path);
        EXPECT_EQ(got.has_value(), c.found) << c.path;
        if (got) {
            EXPECT_EQ(*got, want);
        }
    }
    plate::ForgetDirectories();
    // The directory is still on disk, so only the emptied registry can make this lookup fail.
    EXPECT_FALSE(plate::ResolveDirectory((tmp / "lumo-slicer1").string()));
    ::unsetenv("TMPDIR");
}

}  // namespace
}  // namespace stiltwork::slicer::job
