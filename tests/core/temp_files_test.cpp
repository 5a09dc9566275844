#include "core/temp_files.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "core/error.hpp"
#include "support/paths.hpp"

namespace stiltwork::core {
namespace {

namespace fs = std::filesystem;
using testing::WriteFile;

TEST(RemoveTempFiles, RemovesPrefixedEntriesAtAnyDepthOnly) {
    testing::TempDir root;
    testing::TempDir outside;
    WriteFile(outside / "keep.txt", "x");
    WriteFile(root / "lumo-abc.mesh", "x");
    fs::create_directories(root / "lumo-xyz" / "deep");
    WriteFile(root / "lumo-xyz" / "deep" / "f", "x");
    fs::create_directories(root / "other" / "nested");
    WriteFile(root / "other" / "lumo-1", "x");
    WriteFile(root / "other" / "nested" / "lumo-2", "x");
    WriteFile(root / "mylumo-1", "x");
    WriteFile(root / "other" / "mylumo-1", "x");
    fs::create_directory_symlink(outside.path(), root / "lumo-link");
    fs::create_directory_symlink(outside.path(), root / "linkdir");

    RemoveTempFiles(root.path(), "");

    EXPECT_FALSE(fs::exists(root / "lumo-abc.mesh"));
    EXPECT_FALSE(fs::exists(root / "lumo-xyz"));
    EXPECT_FALSE(fs::exists(root / "other" / "lumo-1"));
    EXPECT_FALSE(fs::exists(root / "other" / "nested" / "lumo-2"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(root / "lumo-link")));
    EXPECT_TRUE(fs::exists(root / "mylumo-1"));
    EXPECT_TRUE(fs::exists(root / "other" / "mylumo-1"));
    EXPECT_TRUE(fs::exists(outside / "keep.txt"));  // links are not followed
}

TEST(RemoveTempFiles, UsesTmpdirAndTheGivenPrefix) {
    testing::TempDir root;
    WriteFile(root / "stiltwork-obj-x", "x");
    WriteFile(root / "lumo-y", "x");
    const char* old = std::getenv("TMPDIR");
    std::string saved = old ? old : "";
    setenv("TMPDIR", root.path().c_str(), 1);
    EXPECT_EQ(TempDir(), root.path());
    RemoveTempFiles("stiltwork-obj");
    EXPECT_FALSE(fs::exists(root / "stiltwork-obj-x"));
    EXPECT_TRUE(fs::exists(root / "lumo-y"));
    setenv("TMPDIR", "", 1);
    EXPECT_EQ(TempDir(), fs::path("/tmp"));
    if (old) setenv("TMPDIR", saved.c_str(), 1); else unsetenv("TMPDIR");
}

TEST(PreviewPath, KeepsTheIdInsideTheTemporaryDirectory) {
    EXPECT_EQ(PreviewPath("abc").filename(), "abc3d.png");
    EXPECT_EQ(PreviewPath("..").filename(), "..3d.png");
    EXPECT_THROW(PreviewPath("../../home/x"), Error);
    EXPECT_THROW(PreviewPath(std::string("a\0b", 3)), Error);
}

TEST(IsPlainFileName, RefusesPathLikeNames) {
    for (std::string_view bad : std::initializer_list<std::string_view>{"", ".", "..", "a/b", "/", std::string_view("a\0b", 3)}) {
        EXPECT_FALSE(IsPlainFileName(bad)) << bad;
    }
    for (std::string_view good : std::initializer_list<std::string_view>{"x", "..x", "3d.png", "a b"}) EXPECT_TRUE(IsPlainFileName(good)) << good;
}

}  // namespace
}  // namespace stiltwork::core
