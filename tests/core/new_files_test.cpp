/*
 * Runs file replacement and private folder creation against a real file system in throwaway
 * folders. Each test first plants something in the way, such as a link, a file or a folder with
 * the wrong mode, then calls the function and looks at what is left. A second folder outside the
 * one worked in holds a file that must survive, which shows whether a link was followed.
 */
#include "core/new_files.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>

#include "core/error.hpp"
#include "core/temp_files.hpp"
#include "support/paths.hpp"

namespace stiltwork::core {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::WriteFile;

// Lists the entries by name without opening them, so a leftover partial file or a planted link
// shows up in the comparison.
std::set<std::string> Names(const fs::path& dir) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
    return out;
}

// Links planted at the name, or at any name the file could pass through, are never written
// through; a failed write leaves neither a partial file nor a changed target.
TEST(ReplaceFile, WritesANewFileAndNeverThroughALink) {
    testing::TempDir dir, elsewhere;
    WriteFile(elsewhere / "victim", "keep");
    fs::create_symlink(elsewhere / "victim", dir / "x3d.png");
    // Taken as well, so a writer that used this fixed name for its partial file would write into
    // the victim.
    fs::create_symlink(elsewhere / "victim", dir / "x3d.png.tmp");
    ReplaceFile(dir / "x3d.png", "picture");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / "x3d.png")));
    EXPECT_EQ(ReadFile(dir / "x3d.png"), "picture");
    EXPECT_EQ(ReadFile(elsewhere / "victim"), "keep");
    // The planted .tmp link is still there and no third name is left, so the partial file had
    // another name and is gone.
    EXPECT_EQ(Names(dir.path()), (std::set<std::string>{"x3d.png", "x3d.png.tmp"}));

    // The callback stands for a write that fails halfway: its error must reach the caller, with
    // the earlier picture still in place.
    EXPECT_THROW(ReplaceFile(dir / "x3d.png", 0666, [](int) { Fail("write: File too large"); }), Error);
    EXPECT_EQ(ReadFile(dir / "x3d.png"), "picture");
    EXPECT_EQ(Names(dir.path()), (std::set<std::string>{"x3d.png", "x3d.png.tmp"}));
    EXPECT_THROW(ReplaceFile(dir / "no" / "such", "x"), Error);

    // The partial name is the target's with a random part: the clean-ups know it as a partial
    // preview.
    NewFile file = CreateBeside(dir / "y3d.png");
    ::close(file.fd);
    const std::string name = file.path.filename().string();
    EXPECT_TRUE(name.starts_with("y3d.png.")) << name;
    EXPECT_TRUE(IsPartialFile(name)) << name;
    EXPECT_TRUE(IsPreviewFile(name)) << name;
    // The .tmp ending alone is not enough: with other text in the middle the name no longer counts
    // as a preview.
    EXPECT_FALSE(IsPreviewFile("y3d.png.notes.tmp"));
}

TEST(MakePrivateDir, WhatIsThereIsUsedOnlyWhenItIsThisUsersAlone) {
    testing::TempDir root, elsewhere;
    WriteFile(elsewhere / "keep", "x");
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> plant;
        // Whether the planted file f must still be there afterwards; false also covers the cases
        // that plant none.
        bool keepsContents;
    } cases[] = {
        {"nothing there", [](const fs::path&) {}, false},
        {"a private folder of ours",
         [](const fs::path& p) {
             fs::create_directory(p);
             ::chmod(p.c_str(), 0700);
             WriteFile(p / "f", "x");
         },
         true},
        {"a folder open to all",
         [](const fs::path& p) {
             fs::create_directory(p);
             ::chmod(p.c_str(), 0777);
             WriteFile(p / "f", "x");
         },
         false},
        {"a link to a folder", [&](const fs::path& p) { fs::create_directory_symlink(elsewhere.path(), p); }, false},
        {"a file", [](const fs::path& p) { WriteFile(p, "x"); }, false},
        {"another user's folder",
         [](const fs::path& p) {
             fs::create_directory(p);
             ::chmod(p.c_str(), 0700);
             if (::geteuid() == 0 && ::chown(p.c_str(), 65534, 65534) != 0) ADD_FAILURE() << "chown";
         },
         false},
    };
    int n = 0;
    for (const auto& c : cases) {
        // Only root can give a folder away. For anyone else this case would just plant another
        // private folder of their own.
        if (std::string(c.what) == "another user's folder" && ::geteuid() != 0) continue;
        const fs::path want = root / fmt::format("s{}", n++);
        c.plant(want);
        fs::path got = MakePrivateDir(want);
        // Whatever was in the way is replaced under the same name; the caller is not handed a
        // different path.
        EXPECT_EQ(got, want) << c.what;
        struct stat st {};
        // lstat does not follow links, so a link left in place would fail the folder check below
        // instead of passing as its target.
        ASSERT_EQ(::lstat(got.c_str(), &st), 0) << c.what;
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << c.what;
        EXPECT_EQ(st.st_uid, ::geteuid()) << c.what;
        EXPECT_EQ(st.st_mode & 0777, 0700u) << c.what;
        EXPECT_EQ(fs::exists(got / "f"), c.keepsContents) << c.what;
        EXPECT_TRUE(IsPrivateDir(got)) << c.what;
    }
    // Clearing the planted link must remove the link itself and not reach the contents of the
    // folder it points to.
    EXPECT_EQ(Names(elsewhere.path()), std::set<std::string>{"keep"});
}

}  // namespace
}  // namespace stiltwork::core
