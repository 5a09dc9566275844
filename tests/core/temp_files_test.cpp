/*
 * Checks the clean-up of temporary files and the rules for the names they may have. The tests fill
 * a throwaway folder with entries that should go and near misses that should stay, set their times
 * back where age matters, run one clean-up and look at what is left. Removal depends on the name
 * and, where a time is given, on the entry being older than it. A second folder, reached only by
 * links, shows that nothing outside is touched.
 */
#include "core/temp_files.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "core/error.hpp"
#include "support/paths.hpp"

namespace stiltwork::core {
namespace {

namespace fs = std::filesystem;
using testing::WriteFile;

TEST(RemoveTempFiles, RemovesOnlyPrefixedTopLevelEntries) {
    testing::TempDir root;
    testing::TempDir outside;
    WriteFile(outside / "keep.txt", "x");
    WriteFile(root / "lumo-abc.mesh", "x");
    fs::create_directories(root / "lumo-xyz" / "deep");
    WriteFile(root / "lumo-xyz" / "deep" / "f", "x");
    fs::create_directories(root / "other" / "nested");
    WriteFile(root / "other" / "lumo-1", "x");
    WriteFile(root / "other" / "nested" / "lumo-2", "x");
    // The prefix counts only at the start of a name, so this near miss has to stay.
    WriteFile(root / "mylumo-1", "x");
    WriteFile(root / "other" / "mylumo-1", "x");
    fs::create_directory_symlink(outside.path(), root / "lumo-link");
    fs::create_directory_symlink(outside.path(), root / "linkdir");

    RemoveTempFiles(root.path(), "");

    EXPECT_FALSE(fs::exists(root / "lumo-abc.mesh"));
    EXPECT_FALSE(fs::exists(root / "lumo-xyz"));
    // Other programs' folders are left as they are.
    EXPECT_TRUE(fs::exists(root / "other" / "lumo-1"));
    EXPECT_TRUE(fs::exists(root / "other" / "nested" / "lumo-2"));
    // symlink_status looks at the link itself, so this proves the link is gone whatever became of
    // its target.
    EXPECT_FALSE(fs::exists(fs::symlink_status(root / "lumo-link")));
    EXPECT_TRUE(fs::exists(root / "mylumo-1"));
    EXPECT_TRUE(fs::exists(root / "other" / "mylumo-1"));
    EXPECT_TRUE(fs::exists(outside / "keep.txt"));  // links are not followed
}

// Start-up cleans while the server already answers: a plate folder its first request made is not
// an earlier run's leftover.
TEST(RemoveTempFiles, WithATimeKeepsWhatWasMadeSince) {
    testing::TempDir root;
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(2);
    fs::create_directories(root / "lumo-slicer-old" / "sub");
    WriteFile(root / "lumo-slicer-old" / "sub" / "1.png", "x");
    WriteFile(root / "lumo-old.mesh", "x");
    // Set after the folder is filled, because adding an entry renews a folder's time. The picture
    // inside keeps its new time, so it is the age of the top entry that decides.
    fs::last_write_time(root / "lumo-slicer-old", old);
    fs::last_write_time(root / "lumo-old.mesh", old);
    fs::create_directories(root / "lumo-slicer-new");
    WriteFile(root / "lumo-slicer-new" / "1.png", "x");
    WriteFile(root / "lumo-new.mesh", "x");

    // The limit lies a minute back, between the entries aged by two hours and those just made,
    // with room for coarse file times.
    RemoveTempFiles(root.path(), "lumo-", std::time(nullptr) - 60);

    EXPECT_FALSE(fs::exists(root / "lumo-slicer-old"));
    EXPECT_FALSE(fs::exists(root / "lumo-old.mesh"));
    EXPECT_TRUE(fs::exists(root / "lumo-slicer-new" / "1.png"));
    EXPECT_TRUE(fs::exists(root / "lumo-new.mesh"));
}

TEST(RemoveTempFiles, UsesTmpdirAndTheGivenPrefix) {
    testing::TempDir root;
    WriteFile(root / "stiltwork-obj-x", "x");
    WriteFile(root / "lumo-y", "x");
    const char* old = std::getenv("TMPDIR");
    // Copied before setenv, which may invalidate the text getenv returned. Afterwards the old
    // pointer serves only to tell whether the variable was set.
    std::string saved = old ? old : "";
    setenv("TMPDIR", root.path().c_str(), 1);
    EXPECT_EQ(TempDir(), root.path());
    RemoveTempFiles("stiltwork-obj");
    EXPECT_FALSE(fs::exists(root / "stiltwork-obj-x"));
    EXPECT_TRUE(fs::exists(root / "lumo-y"));
    setenv("TMPDIR", "", 1);
    EXPECT_EQ(TempDir(), fs::path("/tmp"));
    // The environment is shared by the whole process, so later tests would otherwise look for a
    // folder that is already deleted. A variable that was unset is unset again, not left empty.
    if (old) setenv("TMPDIR", saved.c_str(), 1);
    else unsetenv("TMPDIR");
}

TEST(RemoveStalePreviews, RemovesOldPreviewsAndTheirPartialFilesOnly) {
    testing::TempDir root;
    testing::TempDir outside;
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(2);
    // Writes first and ages second, since writing would renew the time.
    auto make = [&](const std::string& name) {
        WriteFile(root / name, "x");
        fs::last_write_time(root / name, old);
    };
    for (const char* name : {"a3d.png", "a3d.png.meta", "b3d.png.tmp", "c3d.png.meta.tmp", "lone3d.png", "notes.txt"})
        make(name);
    WriteFile(root / "new3d.png", "x");  // made by this run
    WriteFile(root / "new3d.png.meta", "x");
    WriteFile(outside / "target3d.png.meta", "x");
    fs::create_symlink(outside / "target3d.png.meta", root / "link3d.png.meta");

    // The four are a picture with its .meta file, that .meta file, and two partial files. The
    // picture goes only because its .meta file is beside it, so removing that one first must not
    // make the picture look like a lone one.
    EXPECT_EQ(RemoveStalePreviews(root.path(), std::time(nullptr) - 60), 4);

    for (const char* gone : {"a3d.png", "a3d.png.meta", "b3d.png.tmp", "c3d.png.meta.tmp"})
        EXPECT_FALSE(fs::exists(root / gone)) << gone;
    // A picture without its height map may be anybody's; links and new files stay.
    for (const char* kept : {"lone3d.png", "notes.txt", "new3d.png", "new3d.png.meta", "link3d.png.meta"})
        EXPECT_TRUE(fs::exists(fs::symlink_status(root / kept))) << kept;
    EXPECT_TRUE(fs::exists(outside / "target3d.png.meta"));
}

TEST(RemoveStaleFiles, RemovesOldPartialFiles) {
    testing::TempDir root;
    WriteFile(root / "printers.json.12-0.tmp", "x");
    fs::last_write_time(root / "printers.json.12-0.tmp", fs::file_time_type::clock::now() - std::chrono::hours(1));
    WriteFile(root / "printers.json", "x");
    WriteFile(root / "fresh.tmp", "x");
    // Both conditions must hold: printers.json has the wrong name and fresh.tmp is too new, which
    // leaves one file to remove.
    EXPECT_EQ(RemoveStaleFiles(root.path(), IsPartialFile, std::time(nullptr) - 60), 1);
    EXPECT_FALSE(fs::exists(root / "printers.json.12-0.tmp"));
    EXPECT_TRUE(fs::exists(root / "printers.json"));
    EXPECT_TRUE(fs::exists(root / "fresh.tmp"));
}

TEST(PreviewPath, KeepsTheIdInsideTheTemporaryDirectory) {
    EXPECT_EQ(PreviewPath("abc").filename(), "abc3d.png");
    // The suffix turns the parent folder's name into an ordinary file name, so this id is
    // accepted.
    EXPECT_EQ(PreviewPath("..").filename(), "..3d.png");
    EXPECT_THROW(PreviewPath("../../home/x"), Error);
    // The length of 3 keeps the null character in the id. A system call would end the path there
    // and use a different name from the one checked.
    EXPECT_THROW(PreviewPath(std::string("a\0b", 3)), Error);
}

// A name is refused if it holds a slash or a null character, or if it is empty or exactly one of
// the two dot entries. Leading dots with more after them, as in "..x", are allowed.
TEST(IsPlainFileName, RefusesPathLikeNames) {
    for (std::string_view bad :
         std::initializer_list<std::string_view>{"", ".", "..", "a/b", "/", std::string_view("a\0b", 3)}) {
        EXPECT_FALSE(IsPlainFileName(bad)) << bad;
    }
    for (std::string_view good : std::initializer_list<std::string_view>{"x", "..x", "3d.png", "a b"})
        EXPECT_TRUE(IsPlainFileName(good)) << good;
}

}  // namespace
}  // namespace stiltwork::core
