/*
 * Runs AddZIP and Upload on small archives and source files, then inspects the plate directory,
 * the record in memory and the saved plate.json. AddZIP is tested directly for foreign archives;
 * Upload covers zip files, native packages and model sources. Its result tells whether slicing is
 * still needed, while a bad plate shows in Corrupted, with or without an exception. Paths such as
 * public/plates/5 are relative and resolve inside the fixture's working directory.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "core/error.hpp"
#include "core/settings.hpp"
#include "plate/plate_package.hpp"
#include "plate/plate_struct.hpp"
#include "plates_fixture.hpp"

namespace stiltwork::plate {
namespace {

namespace fs = std::filesystem;
using stiltwork::testing::ReadFile;
using stiltwork::testing::WriteFile;
using testing::Entries;
using testing::MakeZip;

class PlatesImport : public testing::PlateStore {};

// Gives the record inside an archive values of its own, so that a test can tell which fields the
// import took from it and which it kept.
std::string PlateJSON(int id, const std::string& path) {
    PlateStruct p;
    p.PlateID = id;
    p.Path = path;
    p.ProfileID = 4;
    p.XRes = 50;
    nlohmann::ordered_json doc = p;
    return doc.dump();
}

// Returns an empty string when f does not throw. Exceptions other than Error pass through and fail
// the test.
std::string ErrorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const Error& e) {
        return e.what();
    }
    return "";
}

TEST_F(PlatesImport, ForeignArchiveIsRenumberedFromOneWithItsFiles) {
    Entries entries;
    for (int i = 0; i <= 9; ++i) entries.emplace_back(std::to_string(i) + ".png", "layer" + std::to_string(i));
    // The empty record in sub/ would wipe Path and XRes if it were taken in place of the one at
    // the top level.
    entries.insert(entries.end(), {{"plate.json", PlateJSON(99, "from zip")},
                                   {"job.gcode", "G28"},
                                   {"preview.png", "picture"},
                                   {"notes.txt", "ignored"},
                                   {"sub/plate.json", "{}"}});
    MakeZip(work / "in.zip", entries);

    PlateStruct p;
    p.PlateID = 5;
    EXPECT_EQ(p.AddZIP((work / "in.zip").string()), 10);
    const fs::path dir = "public/plates/5";
    // Numbering shifts by one: 0.png becomes 1.png and 9.png becomes 10.png, so 11.png must not
    // exist.
    for (int k = 1; k <= 10; ++k)
        EXPECT_EQ(ReadFile(dir / (std::to_string(k) + ".png")), "layer" + std::to_string(k - 1));
    EXPECT_FALSE(fs::exists(dir / "11.png"));
    EXPECT_EQ(ReadFile(dir / "printing.gcode"), "G28");
    EXPECT_EQ(ReadFile(dir / "3d.png"), "picture");
    EXPECT_FALSE(fs::exists(dir / "notes.txt"));
    EXPECT_EQ(p.PlateID, 5);  // kept
    EXPECT_EQ(p.Path, "from zip");
    EXPECT_EQ(p.XRes, 50);
    EXPECT_TRUE(p.Processed);
    EXPECT_FALSE(p.Corrupted);
    EXPECT_TRUE(TmpEntries().empty());
}

TEST_F(PlatesImport, GapsAndEmptyFramesFailTheIntegrityCheckAndLeaveNoLayers) {
    // The first archive lacks frame 2 between 1 and 3; in the second, frame 2 is present but has
    // zero bytes.
    const Entries cases[] = {
        {{"0.png", "a"}, {"1.png", "b"}, {"3.png", "d"}},
        {{"1.png", "a"}, {"2.png", ""}, {"3.png", "c"}},
    };
    for (const Entries& entries : cases) {
        MakeZip(work / "bad.zip", entries);
        PlateStruct p;
        p.PlateID = 6;
        EXPECT_EQ(ErrorOf([&] { p.AddZIP((work / "bad.zip").string()); }), "Plate Integrity Problem");
        EXPECT_FALSE(fs::exists("public/plates/6/1.png"));
        EXPECT_TRUE(TmpEntries().empty());  // the import folder goes even when the import fails
    }
}

TEST_F(PlatesImport, UploadOfArchiveWithImagesInASubfolderIsACorruptedPlate) {
    MakeZip(work / "up.zip", {{"slices/1.png", "a"}, {"slices/2.png", "b"}});
    PlateStruct p;
    p.PlateID = 2;
    // Here false means that there is nothing to slice, not that the upload failed; the failure is
    // recorded in Corrupted and no Error is thrown.
    EXPECT_FALSE(p.Upload((work / "up.zip").string()));
    EXPECT_EQ(p.LayersCount, 0);
    EXPECT_TRUE(p.Corrupted);
    EXPECT_FALSE(fs::exists(work / "up.zip"));  // the upload is consumed
    PlateStruct saved;
    // The flag must also reach the disk, so it is read back into a fresh record.
    settings::Load("public/plates/2/plate.json", saved);
    EXPECT_TRUE(saved.Corrupted);
    EXPECT_GT(saved.Updated, 0u);
}

TEST_F(PlatesImport, NativePackageRoundTripsThroughUpload) {
    // A sliced plate as the editor leaves it, packaged and uploaded to a host's store.
    const fs::path plate = work / "sliced";
    fs::create_directories(plate);
    for (const char* name : {"1.png", "2.png", "12.png", "12-3.png"}) WriteFile(plate / name, name);
    WriteFile(plate / "3d.png", "picture");
    WriteFile(plate / "3d.png.meta", "heights");
    WriteFile(plate / "plate.json", PlateJSON(0, ""));
    WriteFile(plate / "old.vatrix", "earlier package");
    const fs::path package = work / PackageName("my plate");
    // The package is written outside the folder being packed.
    WritePackage(plate.string(), package.string());
    EXPECT_TRUE(IsNativePackage(package.string()));

    PlateStruct p;
    p.PlateID = 8;
    p.Path = "my plate";
    p.CureTimes = {3};
    EXPECT_FALSE(p.Upload(package.string()));
    // The count is the highest layer number: the package holds just 1.png, 2.png, 12.png and
    // 12-3.png, yet the result is 12.
    EXPECT_EQ(p.LayersCount, 12);
    EXPECT_TRUE(p.Processed);
    EXPECT_EQ(p.PlateID, 8);
    EXPECT_EQ(p.Path, "my plate");
    // ProfileID was unset in p, so the packaged 4 fills it, while the Path and CureTimes already
    // set survive.
    EXPECT_EQ(p.ProfileID, 4);
    EXPECT_EQ(p.CureTimes, std::vector<double>{3});
    EXPECT_EQ(ReadFile("public/plates/8/12-3.png"), "12-3.png");
    EXPECT_EQ(ReadFile("public/plates/8/3d.png.meta"), "heights");
    EXPECT_FALSE(fs::exists("public/plates/8/old.vatrix"));
}

TEST_F(PlatesImport, PackageEntriesCannotLeaveThePlateDirectory) {
    for (const char* name : {"../../escape.png", "/tmp/abs.png", "a/../../escape.png"}) {
        MakeZip(work / "evil.vatrix", {{"1.png", "a"}, {name, "x"}});
        PlateStruct p;
        p.PlateID = 3;
        std::string error = ErrorOf([&] { p.Upload((work / "evil.vatrix").string()); });
        // Unlike the archive with a subfolder, this one makes Upload throw, and the plate is
        // marked as corrupted as well.
        EXPECT_TRUE(error.starts_with("upload failed: ")) << error;
        EXPECT_TRUE(p.Corrupted);
    }
    // Starting from public/plates/3, the first name resolves to public/escape.png and the third to
    // public/plates/escape.png.
    EXPECT_FALSE(fs::exists("public/escape.png"));
    EXPECT_FALSE(fs::exists(work / "escape.png"));
    EXPECT_FALSE(fs::exists("public/plates/escape.png"));
}

TEST_F(PlatesImport, SourceUploadKeepsTheMaskAndAsksForSlicing) {
    // The rows vary two things: whether the extension, in either letter case, names a model, and
    // whether a mask can be written. A mask error suppresses the file even when bytes are given,
    // and so does an empty mask.
    struct Case {
        const char* file;
        std::string mask, maskError;
        bool slice, maskWritten;
    } cases[] = {
        {"model.STL", "mask bytes", "", true, true},
        {"model.obj", "mask bytes", "no mask", true, false},
        {"model.mesh", "", "", true, false},
        {"readme.txt", "mask bytes", "", false, false},
    };
    int id = 20;
    for (const Case& c : cases) {
        WriteFile(work / c.file, "data");
        PlateStruct p;
        // A fresh ID gives a fresh directory, so mask.png from an earlier row cannot satisfy a
        // later check.
        p.PlateID = ++id;
        EXPECT_EQ(p.Upload((work / c.file).string(), c.mask, c.maskError), c.slice) << c.file;
        EXPECT_EQ(fs::exists(fs::path(p.Dir()) / "mask.png"), c.maskWritten) << c.file;
        EXPECT_TRUE(fs::exists(fs::path(p.Dir()) / "plate.json")) << c.file;
    }
}

}  // namespace
}  // namespace stiltwork::plate
