/*
 * Checks how slice options are built from machine, profile and plate settings, and what is then
 * derived from them: resolutions, layer heights and counts, pixel conversions, the multi-cure
 * layout, the JSON form and the results copied back to the plate. Tests of the building step start
 * from one Job fixture, change a few of its fields and build again. Tests of the arithmetic fill
 * in a bare Options by hand, so each expected number follows from the few values set beside it.
 * Several methods store their result in the object as well, so the order of calls within a test
 * matters.
 */
#include "slicer/options.hpp"

#include "core/log.hpp"
#include "core/settings.hpp"
#include "support/paths.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace stiltwork::slicer {
namespace {

using namespace std::chrono_literals;

// A consistent set of inputs that passes Verify. Fields a test leaves alone keep these values, so
// changing one here shifts the expected numbers in several tests. The profile's YRes is zero on
// purpose: the raster Y resolution must then come out as the machine's 50.
struct Job {
    plate::Configuration config;
    plate::profile::Struct profile;
    plate::PlateStruct plate;

    Job() {
        config.ProjectorWidth = 2560;
        config.ProjectorHeight = 1440;
        config.XYRes = 50;
        config.BarrelFactor = 0.25;
        config.DisplayController = plate::DisplayController::Gray;
        profile.Depth = 50;
        profile.SupportDepth = 40;
        profile.SupportLayerNumber = 6;
        profile.Color = "#000000";
        profile.FillColor = "#ffffff";
        profile.AntiAlias = 4;
        profile.YRes = 0;
        profile.HatchingGap = 20;
        profile.MultiCureGap = 3;
        plate.PlateID = 12;
        plate.Box() = geometry::Boundaries(-10, 10, -5, 5, 0, 10);
        plate.CureTimes = {2, 3, 4};
    }

    // Reads the fields as they stand at the call, so a test can change them and build again. The
    // profile is handed over as the fixture's own object, and New may alter it.
    std::shared_ptr<Options> Make(const ColorFilter& filter = {}, const MaskLoader& loadMask = {},
                                  const plate::BuildFlavour& build = {}) {
        return Options::New(config, "", 1, filter, plate, profile, loadMask, build);
    }
};

TEST(Options, NewTakesTheMachineProfileAndPlate) {
    Job job;
    job.plate.ImageRotate = 2;
    job.plate.XRes = 0;
    auto invert = [](const plate::Configuration&, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
        return plate::RGBA{std::uint8_t(255 - r), std::uint8_t(255 - g), std::uint8_t(255 - b), a};
    };
    auto o = job.Make(invert);
    EXPECT_EQ(o->ThicknessUM, 50);
    EXPECT_EQ(o->XRes, 50);
    EXPECT_EQ(o->RasterBlock::YRes, 50);
    EXPECT_DOUBLE_EQ(o->XPixelSize, 0.05);
    EXPECT_DOUBLE_EQ(o->YPixelSize, 0.05);
    EXPECT_EQ(o->PWidth, 2560);
    EXPECT_EQ(o->PHeight, 1440);
    EXPECT_EQ(o->SupportLayerNumber, 6);
    EXPECT_EQ(o->SupportDepth, 40);
    EXPECT_EQ(o->AntiAlias, 4);
    EXPECT_EQ(o->BarrelFactor, 0.25);
    EXPECT_EQ(o->ImageRotate, geometry::Rotation::Quarter);  // the plate's rotation, stored one above
    // One exposure for each of the three CureTimes of the plate; the gap comes from the profile.
    EXPECT_EQ(o->MC.Count, 3);
    EXPECT_EQ(o->MC.MultiCureGap, 3);
    EXPECT_EQ(o->PlateID, 12);
    EXPECT_EQ(o->Area.PlateID, 12);
    EXPECT_EQ(o->PreviewColor, "#333333");
    // The inverting filter turns the white fill black but leaves the black background as it was.
    // The two are now equal, which Verify would refuse, so this also shows that New does not run
    // that check itself.
    EXPECT_EQ(o->FillColorRGB, (plate::RGBA{0, 0, 0, 255}));
    EXPECT_EQ(o->BlankColorRGB, (plate::RGBA{0, 0, 0, 255}));
    EXPECT_EQ(o->ExportType, io::ExportPNG);
    EXPECT_FLOAT_EQ(job.profile.HatchingSpace, 2);  // the profile was migrated
    // A centred 20 x 10 mm box on a 128 x 72 mm screen, turned.
    EXPECT_FLOAT_EQ(o->XOffset, 720);
    EXPECT_FLOAT_EQ(o->YOffset, 880);
    EXPECT_TRUE(o->Area.Layers.empty());

    // A zero in the plate leaves the choice to the profile or the machine, and any other value
    // wins over them: XRes 25 beats the machine's 50 and ZRes 20 beats the profile's Depth of 50.
    job.plate.ImageRotate = 0;
    job.profile.ImageRotate = geometry::Rotation::ThreeQuarters;
    job.plate.XRes = 25;
    job.plate.ZRes = 20;
    o = job.Make();
    EXPECT_EQ(o->ImageRotate, geometry::Rotation::ThreeQuarters);
    EXPECT_EQ(o->XRes, 25);
    EXPECT_EQ(o->ThicknessUM, 20);
    EXPECT_EQ(o->FillColorRGB, (plate::RGBA{255, 255, 255, 255}));
    EXPECT_FLOAT_EQ(o->XOffset, 1280);
    EXPECT_FLOAT_EQ(o->YOffset, 720);

    // The host's build flavour is handed in: its BMP flavour writes BMP layers, its "tessamir"
    // flavour takes a negative thickness correction as a positive one.
    job.plate.ZRes = 0;
    job.profile.ZResPerc = -20;
    EXPECT_EQ(job.Make({}, {}, plate::BuildFlavour{plate::kBmpBuild})->ExportType, io::ExportBMP);
    // The depth is divided by one plus the correction: 50 / (1 - 0.2) = 62.5. With the sign
    // dropped it is 50 / 1.2, about 41.7, so the same profile gives thinner layers instead of
    // thicker ones.
    EXPECT_DOUBLE_EQ(job.Make()->ThicknessUM, 62.5);
    EXPECT_DOUBLE_EQ(job.Make({}, {}, plate::BuildFlavour{plate::kTessamirBuild})->ThicknessUM, 50 / 1.2);
}

// A full effect of 100 skips the loader just as the ignore flag does, yet IsIgnoreMask reports the
// flag alone. An effect of 0 still loads the mask. The recorded calls show that the loader runs
// once, with the plate's directory and the effect.
TEST(Options, MaskIsLoadedUnlessIgnoredOrAtFullEffect) {
    struct Case {
        std::uint8_t ignore;
        float effect;
        bool loaded;
    };
    for (auto [ignore, effect, loaded] :
         {Case{0, 50, true}, Case{1, 50, false}, Case{0, 100, false}, Case{0, 0, true}}) {
        Job job;
        job.profile.IgnoreMask = ignore;
        job.plate.MaskEffect = effect;
        std::vector<std::pair<std::string, double>> calls;
        auto o = Options::New(job.config, "/plates/7", 1, {}, job.plate, job.profile,
                              [&](const std::string& dir, double e) {
                                  calls.emplace_back(dir, e);
                                  return std::vector<std::uint8_t>{9, 9, 9, 9};
                              },
                              {});
        EXPECT_EQ(!o->Mask.empty(), loaded) << int(ignore) << " " << effect;
        EXPECT_EQ(o->IsIgnoreMask(), ignore != 0);
        if (loaded) {
            EXPECT_EQ(calls, (std::vector<std::pair<std::string, double>>{{"/plates/7", effect}}));
        }
    }
}

TEST(Options, MissingResolutionsFallBackTo100) {
    Job job;
    job.config.XYRes = 0;
    job.profile.Depth = 0;
    // Empties the log first, so the messages found below must come from this CalcRes call.
    log::ResetForTests();
    auto [x, y, z] = CalcRes(job.config, job.profile, job.plate, {});
    EXPECT_EQ(std::tuple(x, y, z), std::tuple(100.0, 100.0, 100.0));
    std::string logged = log::Display();
    EXPECT_NE(logged.find("No Z resolution set, will use 100"), std::string::npos);
    EXPECT_NE(logged.find("No X/Y resolution set, will use 100"), std::string::npos);
    EXPECT_NE(logged.find("Slicer using following resolutions X: 100 Y: 100 Z: 100"), std::string::npos) << logged;
}

TEST(Options, OptionsJsonForm) {
    Job job;
    auto o = job.Make();
    o->Mask = {1, 2, 3};
    o->FaultyLayers = {9};
    o->IsFaulty = true;
    // Layers are numbered from 1, so this one appears as Layers[0] in the file.
    o->Area.Set(1, LayerInfo{1.5f, 1, 1, 0, 0, 2, 2, 1});
    stiltwork::testing::TempDir dir;
    ASSERT_TRUE(settings::Save(dir / "options.json", *o));
    std::string text = stiltwork::testing::ReadFile(dir / "options.json");
    // A find from position 0 that returns 0 means "starts with". This pins the tab indent and the
    // order of the first keys, which the parsed document below cannot show.
    EXPECT_EQ(text.rfind("{\n\t\"Type\": \"\",\n\t\"URL\": \"\",\n\t\"PWidth\": 2560,", 0), 0u) << text.substr(0, 80);
    auto doc = nlohmann::json::parse(text);
    // Neither of the two YRes fields is written; everything else sits at the top level.
    EXPECT_FALSE(doc.contains("YRes"));
    EXPECT_EQ(doc["XRes"], 50);
    EXPECT_EQ(doc["XYRes"], 0);
    // Bytes 1, 2, 3 in base64; the mask is written as a string, while FaultyLayers stays a list of
    // numbers.
    EXPECT_EQ(doc["Mask"], "AQID");
    EXPECT_EQ(doc["AntiAlias"], 4);
    EXPECT_EQ(doc["BarrelFactor"], 0.25);
    EXPECT_EQ(doc["PlateID"], 12);
    EXPECT_EQ(doc["FaultyLayers"], nlohmann::json::parse("[9]"));
    EXPECT_EQ(doc["IsFaulty"], true);
    EXPECT_EQ(doc["FillColorRGB"], nlohmann::json::parse(R"({"R":255,"G":255,"B":255,"A":255})"));
    EXPECT_EQ(doc["Boundary"],
              nlohmann::json::parse(R"({"XMin":-10,"XMax":10,"YMin":-5,"YMax":5,"ZMin":0,"ZMax":10})"));
    EXPECT_EQ(doc["Area"]["PlateID"], 12);
    EXPECT_EQ(doc["Area"]["Layers"][0]["TotalSolidArea"], 1.5);
    EXPECT_EQ(doc["MC"]["Count"], 3);
    // Empty lists are written as null, not as [].
    EXPECT_TRUE(doc["DynamicThickness"].is_null());
    EXPECT_TRUE(doc["OverhangLayers"].is_null());
    for (const char* hidden : {"PauseKey", "KillKey", "R", "DFile", "Lock"})
        EXPECT_FALSE(doc.contains(hidden)) << hidden;
    // Guards the whole set of keys: a field added to or dropped from the JSON form changes this
    // count even if no line above names it.
    EXPECT_EQ(doc.size(), 102u);

    Options back;
    // A value the file cannot supply, to show that loading leaves absent fields untouched. It does
    // not upset the comparison at the end either, since neither YRes is written.
    back.plate::profile::SliceOptions::YRes = 7;
    settings::Load(dir / "options.json", back);
    EXPECT_EQ(back.XRes, 50);
    EXPECT_EQ(back.plate::profile::SliceOptions::YRes, 7);  // not in the file: kept
    EXPECT_EQ(back.Mask, o->Mask);
    EXPECT_EQ(back.Boundary, o->Boundary);
    EXPECT_EQ(back.FaultyLayers, std::vector<int>{9});
    EXPECT_EQ(back.Area.Snapshot().size(), 1u);
    nlohmann::ordered_json again = back;
    nlohmann::ordered_json first = *o;
    EXPECT_EQ(again, first);
}

// Without a plan, a layer's height is the middle of its slab: 0.05 mm layers from 0 to 10 give
// 200, the first at 0.025 and the last at 199.5 * 0.05 = 9.975. The offset raises the start, so
// (10 - 1) / 0.05 = 180 layers begin at 1.025. Slicing from zero ignores the bottom of the box: 12
// / 0.05 = 240. Planned heights are used as given, added to the bottom of the box: 3 + 0.05 =
// 3.05.
TEST(Options, LayerHeightsAndCounts) {
    struct Case {
        float zMin, zMax, zOffset;
        bool fromZero;
        std::vector<float> dynamic;
        int count;
        float first, last;
    };
    const Case cases[] = {
        {0, 10, 0, false, {}, 200, 0.025f, 9.975f},
        {2, 12, 0, false, {}, 200, 2.025f, 11.975f},
        {2, 12, 0, true, {}, 240, 0.025f, 11.975f},
        {0, 10, 1, false, {}, 180, 1.025f, 9.975f},
        {0, 10, 5, false, {0.05f, 0.1f, 0.2f}, 3, 0.05f, 0.2f},  // planned heights ignore the offset
        {3, 10, 5, false, {0.05f, 0.1f, 0.2f}, 3, 3.05f, 3.2f},
    };
    for (const auto& k : cases) {
        Options o;
        o.ThicknessUM = 50;
        o.Boundary = geometry::Boundaries(0, 1, 0, 1, k.zMin, k.zMax);
        o.ZOffset = k.zOffset;
        o.SliceFromZero = k.fromZero;
        o.DynamicThickness = k.dynamic;
        EXPECT_EQ(o.UpdateLayerCount(), k.count) << k.zMin << " " << k.zOffset;
        EXPECT_EQ(o.LayerCount, k.count);
        EXPECT_FLOAT_EQ(o.LayerToZ(1), k.first);
        EXPECT_FLOAT_EQ(o.LayerToZ(0), k.first);  // layers below 1 count as 1
        EXPECT_FLOAT_EQ(o.LayerToZ(k.count), k.last);
        EXPECT_FLOAT_EQ(o.PlateHeight(), k.last);
    }
    Options o;
    o.ThicknessUM = 50;
    o.Boundary = geometry::Boundaries(0, 1, 0, 1, 0, 1);
    o.DynamicThickness = {0.05f, 0.1f};
    EXPECT_FLOAT_EQ(o.LayerToZ(7), 0.1f);  // past the plan: the top height, not beyond the list
    o.DynamicThickness.clear();
    o.LayerCount = 17;
    o.Boundary = geometry::Boundaries();  // empty box: negative height keeps the count
    EXPECT_EQ(o.UpdateLayerCount(), 17);
    // The box is still empty, so the old count would be kept, but a negative one is raised to
    // zero.
    o.LayerCount = -3;
    EXPECT_EQ(o.UpdateLayerCount(), 0);
    o.ThicknessUM = 0;
    o.Boundary = geometry::Boundaries(0, 1, 0, 1, 0, 10);
    EXPECT_EQ(o.CountLayers(), 1);  // no thickness: no undefined count
    EXPECT_EQ(o.MMToLayers(1), 0);
}

TEST(Options, UnitConversions) {
    Options o;
    o.XPixelSize = 0.05;
    o.YPixelSize = 0.1;
    o.XOffset = 100;
    o.YOffset = 200;
    o.ThicknessUM = 50;
    o.PWidth = 3840;
    o.PHeight = 2400;
    // Pixel rows grow downwards, so Y is subtracted from its offset: 100 + 1 / 0.05 = 120 and 200
    // - 2 / 0.1 = 180.
    EXPECT_FLOAT_EQ(o.ToPix(1, 2).first, 120);
    EXPECT_FLOAT_EQ(o.ToPix(1, 2).second, 180);
    // Distances take neither the offset nor the flip. About -20.5 becomes -20, not -21, so
    // negative values are not rounded down.
    EXPECT_EQ(o.PlaneToPix(1.01f, -2.05f), std::make_pair(20, -20));
    EXPECT_EQ(o.MMToPix(1.01), 20);
    EXPECT_EQ(o.MMToLayers(1.01), 20);
    EXPECT_FLOAT_EQ(o.PixToMM(20), 1);
    EXPECT_EQ(o.DisplayDataSize(), std::make_pair(3840, 2400));
    o.DisplayController = plate::DisplayController::MonoBGRA;
    // This controller's data is a third as wide as the screen, 3840 / 3, with the height
    // unchanged.
    EXPECT_EQ(o.DisplayDataSize(), std::make_pair(1280, 2400));
    EXPECT_TRUE(o.IsMono());
    EXPECT_EQ(o.MonoMode(), "BGRA8888");
}

TEST(Options, VerifyNamesTheFirstImpossibleSetting) {
    struct Case {
        std::function<void(Options&)> breakIt;
        const char* message;
    };
    const Case cases[] = {
        {[](Options& o) { o.BlankColorRGB = o.FillColorRGB; }, "same color for fill and background: {255 255 255 255}"},
        {[](Options& o) { o.XPixelSize = 0; }, "pixel size is zero: 0 0.05"},
        {[](Options& o) { o.PHeight = 0; }, "screen size is zero: 0 2560"},
        {[](Options& o) { o.XRes = 0; }, "screen size is zero. Resolution: 0, Raster Resolution: 50, Thickness: 50"},
        {[](Options& o) { o.ThicknessUM = 0; },
         "screen size is zero. Resolution: 50, Raster Resolution: 50, Thickness: 0"},
    };
    Job job;
    // The untouched job must pass, or the failures below would prove nothing about the setting
    // each case breaks.
    job.Make()->Verify();
    for (const auto& k : cases) {
        auto o = job.Make();
        k.breakIt(*o);
        try {
            o->Verify();
            ADD_FAILURE() << "accepted: " << k.message;
        } catch (const Error& e) {
            EXPECT_STREQ(e.what(), k.message);
        }
    }
}

TEST(Options, MultiCureLayoutPlacesWhatFitsAndCentresIt) {
    Options o;
    o.PWidth = 100;
    o.PHeight = 50;
    o.XPixelSize = 1;
    o.YPixelSize = 1;
    o.XOffset = 10;
    o.YOffset = 50;
    o.Boundary = geometry::Boundaries(0, 30, 0, 20, 0, 1);
    o.MC.Count = 4;
    o.MC.MultiCureGap = 5;
    // Lowers MC.Count to what fits and fills in the positions. The source rectangle starts at the
    // box's top left corner in pixels: X is 10 + 0 and Y is 50 - 20 = 30.
    o.PackMultiCure();
    EXPECT_EQ(o.MC.Count, 2);  // room for two slots of 35 x 25
    EXPECT_EQ(o.MC.Width, 30);
    EXPECT_EQ(o.MC.Height, 20);
    EXPECT_EQ(o.MC.StartX, 10);
    EXPECT_EQ(o.MC.StartY, 30);
    // Two pictures of 30 with a gap of 5 take 65 of the 100 columns, so the first starts at 17.5,
    // cut to 17, and the next one 35 further on. Vertically, (50 - 20) / 2 = 15.
    EXPECT_EQ(o.MC.X, (std::vector<int>{17, 52}));
    EXPECT_EQ(o.MC.Y, (std::vector<int>{15, 15}));

    o.MC = {};
    o.MC.Count = 2;
    o.ImageRotate = geometry::Rotation::Quarter;
    // The quarter turn swaps width with height and the two start values compared with the layout
    // above.
    o.PackMultiCure();
    EXPECT_EQ(o.MC.MultiCureGap, 7);  // no gap set: 7 mm
    EXPECT_EQ(o.MC.Width, 20);
    EXPECT_EQ(o.MC.Height, 30);
    EXPECT_EQ(o.MC.StartX, 30);
    EXPECT_EQ(o.MC.StartY, 10);
    EXPECT_EQ(o.MC.Count, 2);

    o.MC = {};
    o.MC.Count = 3;
    o.Boundary = geometry::Boundaries(0, 200, 0, 20, 0, 1);  // wider than the screen
    // The quarter turn is still set, so the 200 mm side runs down the 50 pixel height and not even
    // one copy fits.
    o.PackMultiCure();
    EXPECT_EQ(o.MC.Count, 0);
    EXPECT_TRUE(o.MC.X.empty());
}

TEST(Options, TemporaryOutputAndMultiMaterialSetUp) {
    stiltwork::testing::TempDir tmp;
    const char* old = std::getenv("TMPDIR");
    // A copy, because the pointer from getenv may no longer be valid once setenv replaces the
    // variable. The variable is put back before the first check, so a failing ASSERT cannot leave
    // it changed.
    std::string saved = old ? old : "";
    ::setenv("TMPDIR", tmp.path().c_str(), 1);
    Options o;
    o.SetTemporaryOutput();
    if (old) {
        ::setenv("TMPDIR", saved.c_str(), 1);
    } else {
        ::unsetenv("TMPDIR");
    }
    std::filesystem::path out = o.OutputPath;
    EXPECT_EQ(out.parent_path(), tmp.path());
    EXPECT_EQ(out.filename().string().rfind("lumo-slicer", 0), 0u);
    EXPECT_TRUE(std::filesystem::is_directory(out));
    o.SetTemporaryOutput();
    EXPECT_EQ(o.OutputPath, out.string());  // an existing output is kept

    o.ThicknessUM = 50;
    o.Boundary = geometry::Boundaries(0, 1, 0, 1, 2, 4);
    // Thickness and box must be set before this call, as it also counts the layers: slicing from
    // zero gives 4 / 0.05 = 80, where the box alone would give 40.
    o.SetDefaultMulti("task-1", 2);
    EXPECT_EQ(o.UUID, "task-1");
    EXPECT_EQ(o.Suffix, "-2");
    EXPECT_EQ(o.AdaptExport, out.string());
    EXPECT_TRUE(o.SliceFromZero && o.DisableValidator && o.MultiMaterial);
    EXPECT_EQ(o.AutoCenter, geometry::Centring::FromScreenCentre);
    EXPECT_EQ(o.SkipEmpty, 1);
    EXPECT_EQ(o.LayerCount, 80);  // from Z 0
}

TEST(Options, PlateUpdateCopiesTheResults) {
    Job job;
    auto o = job.Make();
    o->OutputPath = "/tmp/lumo-slicer-x";
    o->LayerCount = 200;
    o->FaultyLayers = {107, 7, 157, 57};  // in the order workers reported them
    o->IsFaulty = true;
    o->Area.Set(2, LayerInfo{3, 2, 1, 0, 0, 4, 4, 2});
    o->OverhangLayers = {5};
    o->MC.X = {1, 2};
    plate::PlateStruct p = job.plate;
    p.ReSliceNeeded = true;
    PlateUpdateFromOptions(*o, p);
    EXPECT_EQ(p.LayersCount, 200);
    EXPECT_EQ(p.FaultyLayers, (std::vector<int>{7, 57, 107, 157}));
    EXPECT_TRUE(p.IsFaulty);
    EXPECT_TRUE(p.Processed);
    EXPECT_FALSE(p.ReSliceNeeded);
    EXPECT_EQ(p.CustomDir, "/tmp/lumo-slicer-x");
    EXPECT_EQ(p.OverHangs, std::vector<int>{5});
    EXPECT_TRUE(p.Risky);
    EXPECT_EQ(p.MC.X, (std::vector<int>{1, 2}));
    // Only layer 2 was recorded, but the list is indexed by layer number less one, so layer 1
    // still takes up an entry.
    ASSERT_EQ(p.FillAreas.size(), 2u);
    EXPECT_EQ(p.FillAreas[1], (plate::LayerInfo{3, 2, 1, 0, 0, 4, 4, 2}));
}

}  // namespace
}  // namespace stiltwork::slicer
