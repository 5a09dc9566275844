/*
 * Tests the print profile and its list: effective resolutions, colours, migration of old fields,
 * JSON form, and adding, updating and deleting. InWorkDir matters because the build flavour and
 * the list's file use relative paths and the host build is process-wide state, so it is reset
 * before and after a test. Resolutions and ProfileList are aliases of that one fixture and just
 * give the suites their names.
 */
#include "plate/build_name.hpp"
#include "plate/profiles.hpp"

#include "core/log.hpp"
#include "core/settings.hpp"
#include "support/paths.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

namespace stiltwork::plate::profile {
namespace {

using nlohmann::json;

// Runs the test body in a fresh working directory, where the "build" file lives, and leaves the
// process on the plain build.
class InWorkDir : public ::testing::Test {
  protected:
    void SetUp() override {
        old_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_.path());
        // Resetting here as well guards against a flavour left by a test that does not use this
        // fixture.
        UseHostBuild({});
    }
    void TearDown() override {
        std::filesystem::current_path(old_);
        UseHostBuild({});
    }
    stiltwork::testing::TempDir dir_;
    std::filesystem::path old_;
};

using Resolutions = InWorkDir;

TEST_F(Resolutions, OverridesProfileValuesAndCorrections) {
    struct Case {
        double xyRes, yRes, perc;
        double override;
        double h, v;
    };
    // Machine: 50 µm in X, 40 µm in Y.
    const Case cases[] = {
        {0, 0, 0, 0, 50, 40},      // the machine's sizes
        {0, 0, 25, 0, 40, 32},     // corrected by +25 %
        {30, 0, 0, 0, 30, 40},     // the profile's X size
        {30, 20, 0, 0, 30, 20},    // the profile's X and Y sizes
        {30, 20, 25, 35, 35, 35},  // a positive override wins over everything
        {0, 0, -100, 0, 50, 40},   // a correction that would divide by zero is ignored
    };
    for (const auto& k : cases) {
        Struct p;
        p.XYRes = k.xyRes;
        p.YRes = k.yRes;
        p.XYResPerc = k.perc;
        // A correction divides the size by 1 + percent / 100: 50 / 1.25 = 40 and 40 / 1.25 = 32.
        // At -100 the divisor would be 0, so the size stays uncorrected. An override bypasses the
        // correction, which is why 35 comes back unchanged with 25 % set.
        EXPECT_DOUBLE_EQ(p.HRes(50, k.override), k.h) << k.xyRes << " " << k.perc;
        EXPECT_DOUBLE_EQ(p.VRes(50, 40, k.override), k.v) << k.xyRes << " " << k.perc;
    }
    Struct p;
    EXPECT_DOUBLE_EQ(p.VRes(50, 0, 0), 50);  // no machine Y size: its XY size
    p.Depth = 50;
    p.ZResPerc = 25;
    EXPECT_DOUBLE_EQ(p.ZRes(0), 40);
    EXPECT_DOUBLE_EQ(p.ZRes(100), 100);
    // A negative correction enlarges the step: 50 / 0.8 = 62.5.
    p.ZResPerc = -20;
    EXPECT_DOUBLE_EQ(p.ZRes(0), 62.5);
}

TEST_F(Resolutions, TessamirBuildKeepsCorrectionsPositive) {
    // The blank and the newline around the name must be trimmed for the flavour to match.
    stiltwork::testing::WriteFile("build", " tessamir\n");
    Struct p;
    p.Depth = 50;
    p.ZResPerc = -25;
    p.XYResPerc = -25;
    const BuildFlavour build = BuildFlavour::Read("build");
    EXPECT_EQ(build.Name, "tessamir");
    // This flavour drops the sign, so -25 counts as +25 and 50 / 1.25 = 40. The plain build
    // divides by 0.75 instead.
    EXPECT_DOUBLE_EQ(p.ZRes(0, build), 40);
    EXPECT_DOUBLE_EQ(p.HRes(50, 0, build), 40);
    EXPECT_DOUBLE_EQ(p.ZRes(0), 50 / 0.75);  // the process has not taken the file as its flavour
    // The process's flavour is the one it took at start, even when the file goes.
    UseHostBuild(build);
    std::filesystem::remove("build");
    EXPECT_EQ(HostBuild().Name, "tessamir");
    EXPECT_DOUBLE_EQ(p.ZRes(0), 40);
    // A missing file reads as the plain build with an empty name, not as an error.
    EXPECT_EQ(BuildFlavour::Read("build").Name, "");
}

TEST(Colors, ParseLongAndShortForms) {
    struct Case {
        const char* text;
        std::uint8_t r, g, b;
    };
    // In the short form a digit is doubled, so 8 becomes 0x88 = 136. Channels start at 255 and
    // parsing stops at the first bad one: "#12zz56" keeps its red, but the valid-looking 56 is not
    // used for blue. "#1234" is read as two full channels with blue missing.
    for (auto [text, r, g, b] :
         {Case{"#ff8000", 255, 128, 0}, Case{"#FFFFFF", 255, 255, 255}, Case{"#000000", 0, 0, 0},
          Case{"#fff", 255, 255, 255}, Case{"#f80", 255, 136, 0}, Case{"", 255, 255, 255},
          Case{"#12zz56", 0x12, 255, 255}, Case{"red", 255, 255, 255}, Case{"#1234", 0x12, 0x34, 255}}) {
        auto [gr, gg, gb] = StrToRGB(text);
        // The casts make a failure print numbers, since gtest shows std::uint8_t as characters.
        EXPECT_EQ(std::tuple(int(gr), int(gg), int(gb)), std::tuple(int(r), int(g), int(b))) << text;
    }
    Struct p;
    EXPECT_EQ(p.FillRGB(), (RGBA{255, 255, 255, 255}));
    // An empty blank colour means black, although StrToRGB turns an empty string into white, so
    // this default has to be handled separately.
    EXPECT_EQ(p.BlankRGB(), (RGBA{0, 0, 0, 255}));
    p.FillColor = " #00ff00 ";
    p.BlankColor = "#100";
    EXPECT_EQ(p.FillRGB(), (RGBA{0, 255, 0, 255}));
    EXPECT_EQ(p.BlankRGB(), (RGBA{17, 0, 0, 255}));
    EXPECT_EQ(fmt::format("{}", RGBA{255, 255, 255, 255}), "{255 255 255 255}");
}

TEST(Profile, MigrationFillsNewFieldsFromOldOnes) {
    Struct p;
    p.ElephantWall = 3;
    p.DimWall = 10;
    p.ElephantLayers = 5;
    p.HatchingWall = 15;
    p.HatchingGap = 20;
    p.HatchingOuterWall = 1;
    p.HatchingTopCap = 30;
    p.HatchingBottomCap = 40;
    p.DimBorder = 1.5f;  // already set: kept
    // Old values are rescaled: ElephantBorder comes out at a fifth of ElephantWall, 3 to 0.6, and
    // the other checked fields at a tenth, such as 15 to 1.5. DimBorder stays at 1.5 although
    // DimWall is 10, because migration fills just the fields that are still unset.
    p.Migrate();
    EXPECT_FLOAT_EQ(p.ElephantBorder, 0.6f);
    EXPECT_FLOAT_EQ(p.DimBorder, 1.5f);
    EXPECT_FLOAT_EQ(p.ElephantThickness, 0.5f);
    EXPECT_FLOAT_EQ(p.HatchingBorder, 1.5f);
    EXPECT_FLOAT_EQ(p.HatchingSpace, 2);
    EXPECT_FLOAT_EQ(p.HatchingOuter, 0.1f);
    EXPECT_FLOAT_EQ(p.HatchingTop, 3);
    EXPECT_FLOAT_EQ(p.HatchingBottom, 4);
}

TEST(Profile, JsonPutsEveryGroupAtTheTopLevel) {
    auto doc = json::parse(R"({"ProfileID": 4, "Title": "Grey", "Depth": 50, "CureTime": 2.5, "SupportLayerNumber": 6,
        "FillColor": "#ffffff", "HatchingBorder": 0.3, "DynamicCureTime": "x", "SlowSectionStepWait": 12,
        "XYResPerc": -3, "CustomValues": {"k": "v"}, "Unknown": {"deep": 1}})");
    Struct p = doc.get<Struct>();
    EXPECT_EQ(p.ProfileID, 4);
    EXPECT_EQ(p.CureTime, 2.5);
    EXPECT_EQ(p.SupportLayerNumber, 6);
    EXPECT_FLOAT_EQ(p.HatchingBorder, 0.3f);
    EXPECT_EQ(p.SlowSectionStepWait, 12);
    EXPECT_EQ(p.CustomValues.at("k"), "v");
    nlohmann::ordered_json out = p;
    // One term per group of fields, 93 keys in total. A field added to a group must raise its
    // term, and a key name shared by two groups would make the sum too large.
    EXPECT_EQ(out.size(), 18u + 10 + 39 + 12 + 5 + 2 + 7);
    EXPECT_EQ(out["HatchingBorder"].dump(), "0.3");
    EXPECT_EQ(out["YRes"], 0);
    EXPECT_FALSE(out.contains("Unknown"));
    EXPECT_EQ(json::parse(out.dump()).get<Struct>().Title, "Grey");
    Struct empty;
    EXPECT_TRUE(nlohmann::ordered_json(empty)["CustomValues"].is_null());
}

using ProfileList = InWorkDir;

Struct Titled(int id, const std::string& title) {
    Struct p;
    p.ProfileID = id;
    p.Title = title;
    return p;
}

TEST_F(ProfileList, AddUpdateDeleteAndSave) {
    ProfilesStruct list;
    // Init is not called here, so the file to save to is set by hand.
    list.SettingsPath = "profiles.json";
    list.Profiles = {Titled(7, "b"), Titled(3, "C")};
    list.Add(Titled(0, "a"));
    EXPECT_EQ(list.Profiles.back().ProfileID, 8);
    EXPECT_GT(list.Profiles.back().Updated, 0u);
    list.Add(Titled(20, "own"));
    // Add does not keep the given ID but goes one above the largest known, the passed one
    // included: 20 gives 21, although the list so far ends at 8.
    EXPECT_EQ(list.Profiles.back().ProfileID, 21);

    Struct changed = Titled(7, "b2");
    list.Profiles[0].CustomValues = {{"kept", "1"}};
    // The update carries no CustomValues, and the stored ones must survive it.
    list.Update(changed);
    EXPECT_EQ(list.Profiles[0].Title, "b2");
    EXPECT_EQ(list.Profiles[0].CustomValues.at("kept"), "1");
    // An ID that is not in the list turns the update into an add, numbered one above 21.
    list.Update(Titled(0, "fresh"));
    EXPECT_EQ(list.Profiles.back().ProfileID, 22);

    log::ResetForTests();
    EXPECT_THROW(list.SetProfile(Titled(3, "dup")), Error);
    EXPECT_NE(log::Display().find("a profile with the same ID already exists"), std::string::npos);
    // SetProfile keeps the ID it is given, unlike Add, and therefore has to reject duplicates. The
    // rejected one is not counted: 7, 3, 8, 21, 22 and 30 make six.
    list.SetProfile(Titled(30, "new"));
    EXPECT_NE(log::Display().find("profiles count is: 6"), std::string::npos) << log::Display();

    list.Delete(30);
    std::vector<std::string> titles;
    for (const auto& p : list.Array()) titles.push_back(p.Title);
    // Array sorts by title in byte order, so the capital "C" comes before "a". ListNames and the
    // saved file keep the order of insertion.
    EXPECT_EQ(titles, (std::vector<std::string>{"C", "a", "b2", "fresh", "own"}));
    auto [ids, names] = list.ListNames();
    EXPECT_EQ(ids, (std::vector<std::string>{"7", "3", "8", "21", "22"}));

    ProfilesStruct loaded;
    settings::Load("profiles.json", loaded);
    EXPECT_EQ(loaded.Profiles.size(), 5u);
    EXPECT_EQ(loaded.Profiles[1].Title, "C");
}

TEST_F(ProfileList, InitMigratesAndProfileCorrectsColours) {
    stiltwork::testing::WriteFile("profiles.json", R"([
        {"ProfileID": 1, "Title": "same", "FillColor": "#123456", "BlankColor": "#123456", "HatchingGap": 5},
        {"ProfileID": 2, "Title": "blank", "FillColor": "  ", "BlankColor": "#101010"}])");
    ProfilesStruct list;
    list.Init("profiles.json");
    ASSERT_EQ(list.Profiles.size(), 2u);
    EXPECT_FLOAT_EQ(list.Profiles[0].HatchingSpace, 0.5f);
    // Init writes the migrated list back: a HatchingGap of 5 is now stored as a HatchingSpace of
    // 0.5.
    auto saved = json::parse(stiltwork::testing::ReadFile("profiles.json"));
    EXPECT_EQ(saved[0]["HatchingSpace"], 0.5);

    // Equal fill and blank colours would make the image uniform, so both fall back to white on
    // black. For profile 2 just the blank fill is replaced.
    Struct same = list.Profile(1);
    EXPECT_EQ(same.FillColor, "#ffffff");
    EXPECT_EQ(same.BlankColor, "#000000");
    Struct blank = list.Profile(2);
    EXPECT_EQ(blank.FillColor, "#ffffff");
    EXPECT_EQ(blank.BlankColor, "#101010");
    EXPECT_EQ(list.Profile(99).ProfileID, 0);
    EXPECT_EQ(list.Profiles[0].FillColor, "#123456");  // the list itself is not changed

    log::ResetForTests();
    ProfilesStruct missing;
    missing.Init("none.json");
    EXPECT_NE(log::Display().find("File none.json issue."), std::string::npos) << log::Display();
    // An absent file is logged and then created, with the empty list written as null.
    EXPECT_EQ(stiltwork::testing::ReadFile("none.json"), "null");
}

}  // namespace
}  // namespace stiltwork::plate::profile
