/*
 * Covers a single plate's directory, files and saved record, then the list that owns many plates,
 * then the print time estimate. The list tests go through Init, which ties a PlatesStruct to a
 * JSON file; a second object opened on that file shows what was persisted. EstimateUsingPast is
 * checked on its own with plain vectors, and PlatesStruct is then expected to give the same
 * figures through its own methods.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "core/settings.hpp"
#include "plate/plate_struct.hpp"
#include "plate/plates_struct.hpp"
#include "plate/time_estimate.hpp"
#include "plates_fixture.hpp"

namespace stiltwork::plate {
namespace {

namespace fs = std::filesystem;
using stiltwork::testing::ReadFile;
using stiltwork::testing::WriteFile;

class PlatesList : public testing::PlateStore {};

TEST_F(PlatesList, DirectoryIsTheStoreOrTheCustomOne) {
    PlateStruct p;
    p.PlateID = 7;
    EXPECT_EQ(p.Dir(), "public/plates/7");
    EXPECT_EQ(p.Folder(), "public/plates/7/");
    p.CustomDir = "/tmp/lumo-slicer1";
    EXPECT_EQ(p.Dir(), "/tmp/lumo-slicer1");
    EXPECT_EQ(p.Folder(), "/tmp/lumo-slicer1/");
    // Mkdir creates and returns the store directory even while CustomDir redirects Dir and Folder.
    EXPECT_EQ(p.Mkdir(), "public/plates/7");
    EXPECT_TRUE(fs::is_directory("public/plates/7"));
}

TEST_F(PlatesList, UpdateFromJSONTakesTheSavedRecordOverKeepingLocalChoices) {
    PlateStruct saved;
    saved.PlateID = 40;
    saved.ProfileID = 2;
    saved.Path = "saved";
    saved.LowQualityLayerNumber = 0;
    saved.StopLayers = "";
    saved.CureTimes = {9};
    saved.LayersCount = 120;
    settings::Save(work / "plate.json", saved);

    PlateStruct p;
    p.PlateID = 3;
    p.LowQualityLayerNumber = 5;
    p.StopLayers = "10,20";
    p.CureTimes = {1, 2};
    p.CustomDir = "/somewhere";
    // The file supplies what p has not set, such as Path and LayersCount. Where both sides hold a
    // value, as with CureTimes {1, 2} against {9}, the local one wins. PlateID stays 3 instead of
    // 40, and CustomDir is cleared because it is not part of the JSON.
    p.UpdateFromJSON((work / "plate.json").string());
    EXPECT_EQ(p.PlateID, 3);
    EXPECT_EQ(p.ProfileID, 2);  // ours was not set
    EXPECT_EQ(p.Path, "saved");
    EXPECT_EQ(p.LowQualityLayerNumber, 5);
    EXPECT_EQ(p.StopLayers, "10,20");
    EXPECT_EQ(p.CureTimes, (std::vector<double>{1, 2}));
    EXPECT_EQ(p.LayersCount, 120);
    EXPECT_TRUE(p.CustomDir.empty());

    PlateStruct q;
    q.ProfileID = 8;
    q.Path = "mine";
    q.UpdateFromJSON((work / "plate.json").string());
    EXPECT_EQ(q.ProfileID, 8);
    EXPECT_EQ(q.Path, "mine");
    EXPECT_THROW(q.UpdateFromJSON((work / "missing.json").string()), Error);
    // A failed load must leave the record as it was.
    EXPECT_EQ(q.Path, "mine");
}

TEST_F(PlatesList, FillAreasAndPictureFiles) {
    PlateStruct p;
    p.PlateID = 4;
    p.Mkdir();
    p.FillAreas = {LayerInfo{1000, 600, 400, 0, 0, 9, 9, 2}, LayerInfo{3000, 3000, 3000, 1, 1, 8, 8, 1}};
    p.SaveFillAreas(50);
    EXPECT_FLOAT_EQ(p.TotalSolidArea, 0.2f);  // 50 × 4000 / 1 000 000
    // Fill areas are not in the plate's JSON form, so they are saved and loaded separately; the ID
    // is enough to find them.
    PlateStruct back;
    back.PlateID = 4;
    back.LoadFillAreas();
    EXPECT_EQ(back.FillAreas, p.FillAreas);

    for (const char* name : {"1.png", "2.png", "3d.png", "1blackout.png", "info.json"})
        WriteFile(fs::path(p.Dir()) / name, "x");
    // Names come in descending byte order, not by layer number: 'b' sorts above '.', so
    // 1blackout.png precedes 1.png.
    EXPECT_EQ(p.FileList(".png"), (std::vector<std::string>{"3d.png", "2.png", "1blackout.png", "1.png"}));
    p.RemoveCoverFiles();
    EXPECT_EQ(p.FileList(".png"), (std::vector<std::string>{"3d.png", "2.png", "1.png"}));
    p.RemoveImages();
    // Removing the images spares the picture 3d.png as well as files that are not layers.
    EXPECT_EQ(p.FileList(".png"), std::vector<std::string>{"3d.png"});
    EXPECT_TRUE(fs::exists(fs::path(p.Dir()) / "info.json"));

    p.BlackoutData = R"([{"x1": 1, "x2": 5, "y1": 2, "y2": 6}])";
    EXPECT_TRUE(p.Covered());
    p.ParseRectangles();
    ASSERT_EQ(p.Rectangles.size(), 1u);
    EXPECT_EQ(p.Rectangles[0].X2, 5u);
    p.BlackoutData = "not json";
    // Unreadable data empties the list, so the rectangle parsed before does not linger.
    p.ParseRectangles();
    EXPECT_TRUE(p.Rectangles.empty());
}

TEST_F(PlatesList, ListKeepsItsRecordsAndDirectories) {
    PlatesStruct list;
    list.Init((work / "plates.json").string(), 0);
    // Asking for an ID does not reserve it: Add hands out the same 1 next. The value is one above
    // the highest ID in use, so after 1, 9 and 3 it is 10, not 4.
    EXPECT_EQ(list.NewID(), 1);
    PlateStruct a;
    a.Path = "a";
    a.ProfileID = 2;
    EXPECT_EQ(list.Add(a, 10, false), 1);
    PlateStruct b;
    b.PlateID = 9;
    b.Path = "b";
    EXPECT_EQ(list.Add(b, 20, true), 9);
    PlateStruct c;
    c.PlateID = 3;
    c.Processed = true;
    list.Add(c, 5, false);
    EXPECT_EQ(list.NewID(), 10);
    EXPECT_EQ(list.New(1), 10);
    EXPECT_TRUE(fs::exists("public/plates/9/plate.json"));

    PlateStruct sel = list.Select(9);
    EXPECT_EQ(sel.Path, "b");
    EXPECT_EQ(sel.LayersCount, 20);
    EXPECT_GT(sel.CreatedDate, 0u);
    // An unknown ID yields a blank record, recognisable by its PlateID of 0.
    EXPECT_EQ(list.Select(77).PlateID, 0);

    // Plate 1 is not processed, so the first set fails. In the second, plate 3 is processed and
    // the unknown 55 does not count against it.
    EXPECT_FALSE(list.IsSliced({1, 3}));
    EXPECT_TRUE(list.IsSliced({3, 55}));
    // Plates 1, 9 and 10 are unprocessed, but none has a model to slice until plate.obj is written
    // for 9.
    EXPECT_EQ(list.UnslicedPlate(), 0);
    WriteFile("public/plates/9/plate.obj", "v");
    EXPECT_EQ(list.UnslicedPlate(), 9);

    // Marks the plates that use profile 2, here plate 1; plate 9 has no profile.
    list.TagSliceProfile(2);
    EXPECT_TRUE(list.Select(1).ReSliceNeeded);
    EXPECT_FALSE(list.Select(9).ReSliceNeeded);
    list.SavePlate(3);
    auto [ids, paths] = list.ListNames();
    // The order is numeric and descending. Sorted as text, "9" would come before "10".
    EXPECT_EQ(ids, (std::vector<std::string>{"10", "9", "3", "1"}));
    EXPECT_EQ(paths, (std::vector<std::string>{"", "b", "", "a"}));

    list.Delete(9);
    EXPECT_FALSE(fs::exists("public/plates/9"));
    // A host restarted while plate 1 was being processed: it comes back marked.
    PlatesStruct again;
    again.Init((work / "plates.json").string(), 1);
    // Plate 9 is missing after the reload, so the deletion reached plates.json and not just
    // memory.
    EXPECT_EQ(again.ListNames().first, (std::vector<std::string>{"10", "3", "1"}));
    EXPECT_TRUE(again.Select(1).Corrupted);
    EXPECT_TRUE(again.Select(1).Processed);
    again.DeleteAll();
    EXPECT_TRUE(again.Plates.empty());
    EXPECT_FALSE(fs::exists("public/plates/1"));
}

PlateStruct Printed(int profile, int layers, std::int64_t time, std::uint64_t when, int multiCure = 0) {
    PlateStruct p;
    p.ProfileID = profile;
    p.LayersCount = layers;
    p.PrintTime = time;
    p.LastPrint = when;
    p.MC.Count = multiCure;
    return p;
}

TEST(EstimateUsingPast, LineThroughTheTwoMostRecentPrints) {
    // Rows that expect 0 are those where no usable line exists. Prints are ranked by LastPrint,
    // not by position. In "same count skipped", two prints of 200 layers would give a slope with a
    // zero divisor, so the search goes on to the 100-layer print. In the row after it, the two
    // ignored prints are newer than the one that must be used.
    struct Case {
        const char* what;
        std::vector<PlateStruct> plates;
        std::int64_t expected;
    } cases[] = {
        {"one print", {Printed(1, 100, 1000, 5)}, 0},
        // newest 200 layers in 1900, then 100 layers in 1000: slope 9, intercept 100
        {"line", {Printed(1, 100, 1000, 5), Printed(1, 200, 1900, 9), Printed(1, 300, 99999, 1)}, 150 * 9 + 100},
        {"same count skipped",
         {Printed(1, 200, 1900, 9), Printed(1, 200, 1800, 8), Printed(1, 100, 1000, 5)},
         150 * 9 + 100},
        {"other profile and multi-cure ignored",
         {Printed(1, 200, 1900, 9), Printed(2, 100, 5, 8), Printed(1, 100, 5, 7, 2), Printed(1, 100, 1000, 5)},
         150 * 9 + 100},
        {"no second count", {Printed(1, 200, 1900, 9), Printed(1, 200, 1800, 8)}, 0},
        // per-layer 10 against 4: differ by more than half of the newer one's
        {"per-layer times too far apart", {Printed(1, 100, 1000, 9), Printed(1, 200, 800, 5)}, 0},
        {"unprinted ignored", {Printed(1, 100, 0, 9), Printed(1, 200, 1900, 5)}, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(EstimateUsingPast(c.plates, 1, 150), c.expected) << c.what;
}

TEST_F(PlatesList, PlateTimeEstimateAndTimeEstimate) {
    PlatesStruct list;
    list.Init((work / "plates.json").string(), 0);
    // These two prints give a slope of (1900 - 1000) / (200 - 100) = 9 and an intercept of 1900 -
    // 9 × 200 = 100, so 150 layers take 1450. With zero layers just the intercept remains. The
    // third plate has no print time and does not disturb the line.
    list.Plates = {Printed(1, 200, 1900, 9), Printed(1, 100, 1000, 5), Printed(1, 150, 0, 0)};
    for (int i = 0; i < 3; ++i) list.Plates[i].PlateID = i + 1;
    EXPECT_EQ(list.TimeEstimate(1, 150, 0), 1450);
    EXPECT_EQ(list.TimeEstimate(1, 150, 2), 0);
    EXPECT_EQ(list.TimeEstimate(1, 0, 0), 100);
    list.PlateTimeEstimate(3);
    EXPECT_EQ(list.Plates[2].PrintEst, 1450);
    // With multi-cure set, the line no longer applies and the plate's own last print time becomes
    // the estimate.
    list.Plates[2].MC.Count = 2;
    list.Plates[2].PrintTime = 777;
    list.PlateTimeEstimate(3);
    EXPECT_EQ(list.Plates[2].PrintEst, 777);
}

}  // namespace
}  // namespace stiltwork::plate
