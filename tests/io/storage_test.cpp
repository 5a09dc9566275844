/*
 * Writes zip archives through the object NewStorage returns, then reads them back by other means
 * to check what landed in them. Most tests go the same way: a TempDir holds the archive, entries
 * are added, Close finishes the file, and only then is it opened again with unzip, ZipEntries or
 * ContainsFile. The rest pin down failures, which surface as Error when storage is created, filled
 * or closed twice.
 */
#include "io/storage.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "core/error.hpp"
#include "io/contains_file.hpp"
#include "support/paths.hpp"
#include "zip_reading.hpp"

namespace stiltwork::io {
namespace {

using stiltwork::testing::ReadFile;
using stiltwork::testing::TempDir;
using stiltwork::testing::UnzipAccepts;
using stiltwork::testing::WriteFile;
using stiltwork::testing::ZipEntries;

TEST(Storage, WritesEveryKindOfEntryIntoAZipThatUnzipAccepts) {
    TempDir dir;
    // The explicit length, 3 control bytes plus 7 letters, keeps the leading NUL from ending the
    // string at once.
    WriteFile(dir / "source.bin", std::string("\0\x01\x02payload", 10));
    std::string big(3 << 20, '\0');
    // A varied pattern over 3 MiB, so lost or reordered blocks show up in the comparison; i = 1
    // gives 7919 >> 5 = 247.
    for (size_t i = 0; i < big.size(); ++i) big[i] = char((i * 7919) >> 5);

    auto storage = NewStorage((dir / "plate.zip").string());
    storage->AddStringFile("layer/1.png", big);
    storage->AddFile("copy.bin", (dir / "source.bin").string());
    storage->AddJSON("info.json", nlohmann::json{{"name", "<b>&\xE2\x80\xA8"}});
    storage->AddStruct("values.bin", nlohmann::json{{"h", {1.5, 2.5}}});
    // A source that cannot be opened throws but leaves the storage usable: Close still succeeds,
    // and the count of 4 below shows no partial entry.
    EXPECT_THROW(storage->AddFile("missing.bin", (dir / "nope").string()), Error);
    storage->Close();

    ASSERT_TRUE(UnzipAccepts(dir / "plate.zip"));
    auto entries = ZipEntries(ReadFile(dir / "plate.zip"));
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries["layer/1.png"], big);
    EXPECT_EQ(entries["copy.bin"], std::string("\0\x01\x02payload", 10));
    EXPECT_EQ(entries["info.json"], "{\"name\":\"\\u003cb\\u003e\\u0026\\u2028\"}\n");
    EXPECT_EQ(nlohmann::json::from_msgpack(entries["values.bin"]), (nlohmann::json{{"h", {1.5, 2.5}}}));

    try {
        storage->Close();
        FAIL() << "a second close must fail";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "invalid argument");
    }
}

TEST(Storage, EntriesFromManyThreadsStayWhole) {
    TempDir dir;
    auto storage = NewStorage((dir / "layers.zip").string());
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t) {
        workers.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                // Gives each thread its own range of 50 numbers (t = 3, i = 49 is 199), so names
                // never collide; size and letter both follow from the number, which lets the check
                // below recompute them.
                int layer = t * 50 + i;
                storage->AddStringFile(fmt::format("{}.png", layer), std::string(1000 + layer * 37, char('a' + t)));
            }
        });
    }
    for (auto& w : workers) w.join();
    storage->Close();

    ASSERT_TRUE(UnzipAccepts(dir / "layers.zip"));
    auto entries = ZipEntries(ReadFile(dir / "layers.zip"));
    ASSERT_EQ(entries.size(), 200u);
    for (int layer = 0; layer < 200; ++layer) {
        EXPECT_EQ(entries[fmt::format("{}.png", layer)], std::string(1000 + layer * 37, char('a' + layer / 50)));
    }
}

TEST(Storage, EmptyPathMakesAnExportFileInTheTemporaryDirectory) {
    TempDir dir;
    // Copied into a string because setenv may invalidate the pointer getenv returned.
    std::string saved = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
    setenv("TMPDIR", dir.path().c_str(), 1);
    auto storage = NewStorage("");
    saved.empty() ? unsetenv("TMPDIR") : setenv("TMPDIR", saved.c_str(), 1);

    // TMPDIR is already restored here, so the path must have been settled when the storage was
    // created.
    std::filesystem::path made = storage->Path();
    EXPECT_EQ(made.parent_path(), dir.path());
    EXPECT_EQ(made.filename().string().rfind("export", 0), 0u);
    storage->AddStringFile("a", "b");
    storage->Close();
    EXPECT_TRUE(ContainsFile(made.string(), "a"));
}

TEST(Storage, OpenFailureIsReported) {
    TempDir dir;
    EXPECT_THROW(NewStorage((dir / "no" / "such" / "dir.zip").string()), Error);
}

TEST(ContainsFile, MatchesExactNamesOnly) {
    TempDir dir;
    auto storage = NewStorage((dir / "pkg.zip").string());
    storage->AddStringFile("3d.png.meta", "x");
    storage->AddStringFile("slice/1.png", "y");
    storage->Close();
    WriteFile(dir / "text.zip", "not a zip at all");

    struct Case {
        std::filesystem::path zip;
        std::string name;
        bool found;
    } cases[] = {
        {dir / "pkg.zip", "3d.png.meta", true},      {dir / "pkg.zip", "slice/1.png", true},
        {dir / "pkg.zip", "3D.PNG.META", false},     {dir / "pkg.zip", "3d.png", false},
        {dir / "pkg.zip", "1.png", false},           {dir / "text.zip", "3d.png.meta", false},
        {dir / "missing.zip", "3d.png.meta", false},
    };
    // Names must match in case and in full, folder included; a file that is not a zip, or is
    // absent, answers false instead of throwing.
    for (const auto& c : cases) {
        EXPECT_EQ(ContainsFile(c.zip.string(), c.name), c.found) << c.zip << " " << c.name;
    }
}

}  // namespace
}  // namespace stiltwork::io
