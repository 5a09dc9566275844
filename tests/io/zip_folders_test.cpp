/*
 * Zips folders into a stream that is read while it is being written, and checks the names, the
 * contents and how the stream ends. The fixture lays out two small folders, and its Zip helper
 * drains a whole stream, has unzip test it and returns the entries. The remaining tests read by
 * hand, to see an error arrive through Read and to abandon a stream midway.
 */
#include "io/zip_folders.hpp"

#include <gtest/gtest.h>

#include "core/error.hpp"
#include "support/paths.hpp"
#include "zip_reading.hpp"

namespace stiltwork::io {
namespace {

namespace fs = std::filesystem;
using stiltwork::testing::TempDir;
using stiltwork::testing::UnzipAccepts;
using stiltwork::testing::WriteFile;
using stiltwork::testing::ZipEntries;

std::vector<std::string> Names(const std::map<std::string, std::string>& entries) {
    std::vector<std::string> names;
    // The map sorts its keys, so expected lists are in byte order and say nothing about the order
    // inside the archive.
    for (const auto& [name, content] : entries) names.push_back(name);
    return names;
}

class ZipFolders : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(dir / "d1" / "sub");
        fs::create_directories(dir / "d2");
        WriteFile(dir / "d1" / "a.png", "aaaa");
        WriteFile(dir / "d1" / "sub" / "b.png", "bbbb");
        // These two stand for packages left by earlier runs; no expected list contains them.
        WriteFile(dir / "d1" / "plate.zip", "old package");
        WriteFile(dir / "d1" / "plate.vatrix", "old package");
        WriteFile(dir / "d2" / "c.png", "cccc");
    }

    std::map<std::string, std::string> Zip(std::vector<std::string> paths) {
        std::string bytes = ZipFoldersOnFly(std::move(paths))->ReadAll();
        // Written beside d1 and d2, not inside them, so the output never becomes input of a later
        // call.
        WriteFile(dir / "out.bin", bytes);
        EXPECT_TRUE(UnzipAccepts(dir / "out.bin"));
        return ZipEntries(bytes);
    }

    TempDir dir;
};

TEST_F(ZipFolders, OneDirectoryIsFlatWithoutEarlierPackages) {
    // A single directory loses its folder structure: d1/sub/b.png becomes b.png, with no folder
    // entries. The trailing slash must make no difference.
    auto entries = Zip({(dir / "d1").string() + "/"});
    EXPECT_EQ(Names(entries), (std::vector<std::string>{"a.png", "b.png"}));
    EXPECT_EQ(entries["a.png"], "aaaa");
    EXPECT_EQ(entries["b.png"], "bbbb");
}

TEST_F(ZipFolders, SeveralPathsKeepOneFolderPerDirectory) {
    // With several paths each directory keeps its name as a prefix and gets folder entries, while
    // a file named directly goes to the root, so c.png appears twice.
    auto entries = Zip({(dir / "d1").string(), (dir / "d2").string(), (dir / "d2" / "c.png").string()});
    EXPECT_EQ(Names(entries),
              (std::vector<std::string>{"c.png", "d1/", "d1/a.png", "d1/sub/", "d1/sub/b.png", "d2/", "d2/c.png"}));
    EXPECT_EQ(entries["d1/sub/b.png"], "bbbb");
}

TEST_F(ZipFolders, MissingPathFailsBeforeAnyByte) {
    // Creating the reader does not throw for a missing path; the error comes out of the first
    // Read.
    auto reader = ZipFoldersOnFly({(dir / "gone").string()});
    char buf[16];
    try {
        reader->Read(buf, sizeof buf);
        FAIL() << "reading must fail";
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("gone"), std::string::npos) << e.what();
    }
}

TEST_F(ZipFolders, LargeFolderStreamsAndAReaderMayStopEarly) {
    // 24 MiB of poorly compressible data: far more than the pipe holds, so the writer must wait
    // for the reader; dropping the reader half-way must end the writer instead of hanging.
    std::string chunk(1 << 20, '\0');
    unsigned x = 1;
    // Takes the top byte of a generator that wraps at 32 bits; the first step gives 1103527590 >>
    // 24 = 65.
    for (auto& c : chunk) c = char((x = x * 1103515245u + 12345u) >> 24);
    for (int i = 0; i < 24; ++i) WriteFile(dir / "d2" / fmt::format("layer{:02}.png", i), chunk);

    auto reader = ZipFoldersOnFly({(dir / "d2").string()});
    char buf[4096];
    size_t got = 0;
    while (got < (2u << 20)) got += reader->Read(buf, sizeof buf);
    reader.reset();

    // Zipping the same folder again shows the abandoned stream left the sources intact: 24 layers
    // plus c.png make 25.
    auto entries = Zip({(dir / "d2").string()});
    ASSERT_EQ(entries.size(), 25u);
    EXPECT_EQ(entries["layer23.png"], chunk);
}

}  // namespace
}  // namespace stiltwork::io
