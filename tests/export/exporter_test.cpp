/*
 * Checks how a sliced plate becomes a print file, from two sides. Some tests build the plate,
 * options, machine and profile in memory and look at the description MakeConfig or
 * PrintDescription derives from them. Others write a plate directory to disk and run it through
 * SliceConvertDownload, then read the result back through the format registry or look at the error
 * text. The disk tests share one plate layout, in which layer files count from 1 and each layer
 * has its own gray, so a pixel read back tells which file it came from.
 */
#include "export/exporter.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "printfile/png.hpp"
#include "printfile/registry.hpp"
#include "support/paths.hpp"

namespace stiltwork::exporter {
namespace {

namespace fs = std::filesystem;
using stiltwork::testing::TempDir;
using stiltwork::testing::WriteFile;

// Every pixel has the same value, so a test can check a whole layer by its first pixel.
std::string Png(int w, int h, std::uint8_t value) {
    printfile::GrayImage image;
    image.width = w;
    image.height = h;
    image.pixels.assign(size_t(w * h), value);
    auto bytes = printfile::EncodePng(image);
    return std::string(bytes.begin(), bytes.end());
}

// A sliced plate directory as the slice jobs leave it: records, a preview and layer images.
void WritePlate(const fs::path& dir, int layers, int supportLayers, const std::string& extra = "") {
    // The extra text lands right after the ZMax value, inside the object, so it has to start with
    // a comma to keep the JSON valid. Doubled braces are literal ones for fmt.
    WriteFile(dir / "plate.json", fmt::format(R"({{"LayersCount": {}, "XMin": 1, "XMax": 5, "YMin": 2, "YMax": 4,
                                                  "ZMin": 0, "ZMax": 1 {}}})",
                                              layers, extra));
    WriteFile(dir / "profile.json", fmt::format(R"({{"Depth": 50, "CureTime": 8, "WaitBeforePrint": 1,
        "WaitHeight": 5, "LiftSpeed": 60, "RetractSpeed": 0, "SupportWaitHeight": 7,
        "SlowSectionStepWait": 30, "SupportLayerNumber": {}}})",
                                                supportLayers));
    WriteFile(dir / "options.json", R"({"PWidth": 32, "PHeight": 24})");
    WriteFile(dir / "3d.png", Png(8, 8, 200));
    // The gray is 20 times the file number: 1.png holds 20 and 3.png holds 60. From the 13th layer
    // on the value wraps (260 becomes 4).
    for (int i = 1; i <= layers; ++i) WriteFile(dir / fmt::format("{}.png", i), Png(32, 24, std::uint8_t(i * 20)));
}

// DynamicThickness stays empty, which makes the layer heights follow the profile's Depth.
plate::PlateStruct Plate(int layers) {
    plate::PlateStruct p;
    p.LayersCount = layers;
    return p;
}

TEST(Exporter, BottomExposureCoversCountPlusTransitionAndZFollowsLayerHeight) {
    plate::profile::Struct profile;
    profile.Depth = 50;
    profile.CureTime = 8;
    profile.SupportCureTime = 60;
    profile.SupportWaitHeight = 7;
    profile.WaitHeight = 5;
    profile.SupportLayerNumber = 4;
    slicer::Options options;
    plate::Configuration machine;
    machine.ProjectorWidth = 1440;
    machine.ProjectorHeight = 2560;
    auto config = MakeConfig({Plate(8), options, machine, profile});
    ASSERT_EQ(config.Layers.size(), 8u);
    EXPECT_EQ(config.Size.X, 1440);  // the machine fills in for options without a size
    EXPECT_EQ(config.Size.Y, 2560);
    for (int i = 0; i < 8; ++i) {
        // Four support layers give five with the support figures, indices 0 to 4: the count plus
        // one transition layer. Index 5 is the first with the normal lift and cure time.
        EXPECT_EQ(config.Layers[size_t(i)].Exposure.LiftHeight, i < 5 ? 7.f : 5.f) << i;
        EXPECT_EQ(config.Layers[size_t(i)].Exposure.LightOnTime, i < 5 ? 60.f : 8.f) << i;
        // Z is the top of the layer in millimetres, from a Depth in microns: 0.05 for index 0, 0.4
        // for index 7.
        EXPECT_FLOAT_EQ(config.Layers[size_t(i)].Z, float(i + 1) * 0.05f) << i;
    }
    auto text = printfile::uvj::ConfigToJson(config).dump(2);
    // The profile sets neither figure, and the text then leaves the key out altogether.
    EXPECT_EQ(text.find("RetractSpeed"), std::string::npos);
    EXPECT_EQ(text.find("LightPWM"), std::string::npos);

    auto dynamic = Plate(3);
    dynamic.DynamicThickness = {0.1f, 0.3f, 0.35f};
    // The entries are heights above the plate, not steps to be summed: the second layer sits at
    // 0.3, not at 0.1 + 0.3.
    EXPECT_FLOAT_EQ(MakeConfig({dynamic, options, machine, profile}).Layers[1].Z, 0.3f);
    // Two heights now face three layers.
    dynamic.DynamicThickness.pop_back();
    EXPECT_THROW(
        {
            try {
                // The inner catch checks the wording and rethrows, so that EXPECT_THROW still sees
                // the exception and a call that throws nothing fails the test.
                MakeConfig({dynamic, options, machine, profile});
            } catch (const std::exception& e) {
                EXPECT_STREQ(e.what(), "DynamicThickness array length doesn't match layers count");
                throw;
            }
        },
        std::exception);
}

// The description print files get is what the plate's config.json text reads back as, figure for
// figure: odd decimals, figures a float cannot hold, an unset light power.
TEST(Exporter, PrintDescriptionIsWhatTheArchiveTextReadsBack) {
    struct Case {
        const char* name;
        double depth, cure, lift, price;
    };
    // As floats, 1e300 overflows, 1e-300 underflows to zero, 1e-45 lands on the smallest subnormal
    // and 3.4e38 lies just under the maximum.
    for (const Case c : {Case{"plain", 50, 8, 60, 0}, Case{"odd decimals", 70, 2.3, 61.3, 29.9},
                         Case{"beyond a float", 25, 1e300, -1e300, 1e300}, Case{"tiny", 1e-3, 1e-45, 3.4e38, 1e-300}}) {
        SCOPED_TRACE(c.name);
        plate::profile::Struct profile;
        profile.Depth = c.depth;
        profile.CureTime = c.cure;
        profile.LiftSpeed = c.lift;
        profile.ResinPrice = c.price;
        profile.Title = "resin";
        profile.SupportLayerNumber = 2;
        slicer::Options options;
        plate::Configuration machine;
        machine.ProjectorWidth = 1440;
        machine.ProjectorHeight = 2560;
        machine.XYRes = 47;
        const plate::PlateStruct plate = Plate(6);
        const PlateView view{plate, options, machine, profile};
        const auto read = printfile::uvj::ConfigFromJson(printfile::uvj::ConfigToJson(MakeConfig(view)).dump(2) + "\n");
        const auto direct = PrintDescription(view);
        // Equal texts are not enough, since the text can leave a field out; the fields are
        // therefore compared as well, exactly and without a tolerance.
        EXPECT_EQ(printfile::uvj::ConfigToJson(direct).dump(), printfile::uvj::ConfigToJson(read).dump());
        EXPECT_EQ(direct.Exposure, read.Exposure);
        EXPECT_EQ(direct.Bottom, read.Bottom);
        EXPECT_EQ(direct.Metadata, read.Metadata);
        ASSERT_EQ(direct.Layers.size(), read.Layers.size());
        for (std::size_t i = 0; i < read.Layers.size(); ++i) {
            EXPECT_EQ(direct.Layers[i].Z, read.Layers[i].Z) << i;
            EXPECT_EQ(direct.Layers[i].Exposure, read.Layers[i].Exposure) << i;
        }
    }
}

TEST(Exporter, StrayFileInMediationRootFailsTheZip) {
    TempDir tmp;
    fs::create_directories(tmp / "uvj/slice");
    WriteFile(tmp / "uvj/config.json", "{}");
    WriteFile(tmp / "uvj/slice/00000000.png", "x");
    // The rest of the tree is in its proper place, so this file alone causes the refusal.
    WriteFile(tmp / "uvj/notes.txt", "x");
    try {
        ZipUVJ(tmp / "uvj", tmp / "out.uvj");
        FAIL() << "stray file zipped";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "directory tree is not according to UVJ format");
    }
}

TEST(Exporter, PlateConvertsAndReadsBackWithItsLayers) {
    TempDir tmp;
    WritePlate(tmp.path(), 3, 1);
    // Gray 60 of 3.png as each format holds it: exact, 7-bit, or one bit per level set.
    const std::pair<std::string, int> formats[] = {{"uvj", 60}, {"ctb", 61}, {"cbddlp", 0}, {"sl1", 60}};
    for (const auto& [ext, gray] : formats) {
        auto out = SliceConvertDownload(tmp.path(), ext);
        EXPECT_EQ(out.extension(), "." + ext);
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test. The output has a directory of its own, and the test removes that whole
        // directory, not just the file.
        EXPECT_EQ(out.parent_path().filename().string().rfind("lumo-", 0), 0u) << out;
        auto printable = printfile::NewFormat(out.string(), {}).Printable();
        ASSERT_EQ(printable->Size().Layers, 3) << ext;
        EXPECT_EQ(printable->Size().X, 32) << ext;
        // Layer indices count from 0 and plate files from 1. For ctb, seven bits keep 60 as 30,
        // which reads back as 30 * 2 + 1 = 61.
        EXPECT_EQ(printable->LayerImage(2).pixels.at(0), gray) << ext;  // 3.png became the last layer
        // (An .sl1 reader finds only thumbnails of the printer's own sizes.)
        if (ext != "sl1") {
            EXPECT_TRUE(printable->Preview(printfile::PreviewHuge)) << ext;
        }
        fs::remove_all(out.parent_path());
    }
    // A slice job whose 3D picture timed out leaves a plate without one: it converts all the
    // same, without previews.
    fs::remove(tmp / "3d.png");
    // The loop above found a preview in a ctb file, so its absence here comes from the removed
    // picture and not from the format.
    auto out = SliceConvertDownload(tmp.path(), "ctb");
    auto printable = printfile::NewFormat(out.string(), {}).Printable();
    EXPECT_EQ(printable->Size().Layers, 3);
    EXPECT_FALSE(printable->Preview(printfile::PreviewHuge));
    fs::remove_all(out.parent_path());
}

TEST(Exporter, RefusalsNameTheirCause) {
    TempDir tmp;
    WritePlate(tmp.path(), 2, 0);
    // The cases share one directory and the damage adds up, so their order matters. The third
    // still lacks 2.png but must name the profile, and the fourth still has the broken profile but
    // must name the plate: plate.json is read first, then profile.json, then the layers.
    struct Case {
        std::string ext;
        std::function<void()> spoil;
        std::string message;
    } cases[] = {
        {"stl", [] {}, "unsupported format"},
        {"ctb", [&] { fs::remove(tmp / "2.png"); }, "could not convert plate: "},
        {"ctb", [&] { WriteFile(tmp / "profile.json", "{"); }, "could not load profile meta file: "},
        {"ctb", [&] { fs::remove(tmp / "plate.json"); }, "could not load plate meta file: "},
    };
    for (auto& c : cases) {
        c.spoil();
        try {
            SliceConvertDownload(tmp.path(), c.ext);
            // Unlike FAIL, this does not leave the test, so the remaining cases still run.
            ADD_FAILURE() << c.message;
        } catch (const std::exception& e) {
            // Only the start is compared, because the messages ending in a colon go on with the
            // underlying cause.
            EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
        }
    }
}

}  // namespace
}  // namespace stiltwork::exporter
