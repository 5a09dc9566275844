/*
 * These tests encode a synthetic print to a zcodex archive in memory, inspect or swap its zip
 * entries, and decode the result again. The archive holds one PNG per slice, two JSON records and
 * a text program, and the number of layers read back comes from the slices the program shows,
 * which must match ResinMetadata. Tests that need foreign content start from an encoded file and
 * copy its entries through ZipReader and ZipWriter, replacing some on the way.
 */
#include "printfile/zcodex/zcodex_format.hpp"
#include "printfile/zip.hpp"
#include "synthetic_print.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace stiltwork::printfile {
namespace {

using testing::DecodeAs;
using testing::EncodeTo;
using testing::ErrorOf;
using testing::SyntheticPrint;

// The archive with its program replaced, as a vendor's file would carry its own.
std::string WithProgram(const std::string& archive, const std::string& program) {
    ZipReader in(std::make_shared<Bytes>(archive.begin(), archive.end()));
    std::ostringstream out;
    ZipWriter zip(out);
    for (const auto& entry : in.Names()) {
        // The old program is left out so that the archive carries a single ResinGCodeData entry,
        // the one added below.
        if (entry != "ResinGCodeData") zip.Add(entry, *in.Read(entry));
    }
    zip.Add("ResinGCodeData", program);
    zip.Close();
    return out.str();
}

// Mixes in what the encoder does not write, a G28 and M106 command and a carriage return after the
// slice number, so the decoder has to skip or trim them.
std::string ShowEverySlice(int layers) {
    std::string program = "G28\n";
    for (int i = 0; i < layers; ++i) program += "<Slice> " + std::to_string(i) + "\r\nM106\n<Delay_model>\n";
    return program;
}

// The entry must exist, as the read result is dereferenced directly. The ordered JSON type keeps
// the keys in file order, which the check on the first key relies on.
nlohmann::ordered_json Entry(const std::string& archive, const std::string& name) {
    ZipReader in(std::make_shared<Bytes>(archive.begin(), archive.end()));
    auto bytes = in.Read(name);
    return nlohmann::ordered_json::parse(bytes->begin(), bytes->end());
}

TEST(ZcodexFile, WritesRecordsAndAProgramThatReadsBack) {
    SyntheticPrint print(1440, 2560, 3);
    const std::string file = EncodeTo(print, "a.zcodex");

    auto settings = Entry(file, "UserSettingsData");
    EXPECT_EQ(settings["LayerThickness"], "0.05 mm");
    EXPECT_EQ(settings["MaxLayer"], 3);
    // Times are stored a thousand times larger than in the print: this 8000 comes back as a
    // LightOnTime of 8 further down.
    EXPECT_EQ(settings["LayerExposureTime"], 8000);
    EXPECT_EQ(settings.begin().key(), "MaxLayer");
    auto resin = Entry(file, "ResinMetadata");
    EXPECT_EQ(resin["Layers"].size(), 3u);
    EXPECT_EQ(resin["BottomLayersTime"], 40000);
    ZipReader zip(std::make_shared<Bytes>(file.begin(), file.end()));
    const Bytes program = *zip.Read("ResinGCodeData");
    EXPECT_EQ(std::string(program.begin(), program.end()),
              "<Slice> 0\n<Delay_model>\n<Slice> 1\n<Delay_model>\n<Slice> 2\n<Delay_model>\n");
    // Names are compared as a sequence, so this fixes the order of writing too, and slice numbers
    // of five digits counted from 0.
    const std::vector<std::string> order = {"ResinSlicesData/Slice00000.png",
                                            "ResinSlicesData/Slice00001.png",
                                            "ResinSlicesData/Slice00002.png",
                                            "UserSettingsData",
                                            "ResinMetadata",
                                            "ResinGCodeData"};
    EXPECT_EQ(zip.Names(), order);

    auto back = DecodeAs("a.zcodex", file);
    // An assertion rather than an expectation, because the lines below index layers up to 2.
    ASSERT_EQ(back->Size().Layers, 3);
    EXPECT_FLOAT_EQ(back->Size().LayerHeight, 0.05f);
    EXPECT_EQ(back->Bottom().Count, 2);
    // Layers count from 0 and the first two are bottom layers, so index 2 is the one with the
    // normal exposure.
    EXPECT_FLOAT_EQ(back->LayerExposure(2).LightOnTime, 8);
    EXPECT_FLOAT_EQ(back->LayerExposure(2).LiftSpeed, 90);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(back->LayerImage(i).pixels, print.LayerImage(i).pixels) << i;

    // Its own file written again is the same print.
    auto twice = DecodeAs("a.zcodex", EncodeTo(*back, "b.zcodex"));
    EXPECT_EQ(twice->Size().Layers, 3);
    EXPECT_EQ(twice->LayerImage(2).pixels, print.LayerImage(2).pixels);
}

TEST(ZcodexFile, RefusesLayersOfAnotherScreen) {
    // Width and height are swapped, so the pixel count is right and only a check of each side can
    // refuse the print.
    SyntheticPrint print(2560, 1440, 1);
    EXPECT_EQ(ErrorOf([&] { EncodeTo(print, "a.zcodex"); }),
              "zcodex: layers are 2560x1440, the Inkspire shows 1440x2560");
}

TEST(ZcodexFile, KeepsFieldsItDoesNotSetAcrossARewrite) {
    SyntheticPrint print(1440, 2560, 2);
    std::string file = EncodeTo(print, "a.zcodex");
    // A vendor file: its own Guid and material, a slice shown twice.
    auto resin = Entry(file, "ResinMetadata");
    resin["Guid"] = "f00d";
    resin["Material"] = "Tough";
    resin["MaterialId"] = 7;
    ZipReader in(std::make_shared<Bytes>(file.begin(), file.end()));
    std::ostringstream out;
    ZipWriter zip(out);
    for (const auto& entry : in.Names()) {
        if (entry != "ResinMetadata" && entry != "ResinGCodeData") zip.Add(entry, *in.Read(entry));
    }
    zip.Add("ResinMetadata", resin.dump());
    // Slice 1 is loaded once and exposed twice, which gives the two layers ResinMetadata promises.
    // Slice 0 stays in the archive but is not shown, so layer 0 reads back as picture 1.
    zip.Add("ResinGCodeData", std::string("<Slice> 1\n<Delay_model>\n<Delay_model>\n"));
    zip.Close();

    auto read = DecodeAs("a.zcodex", out.str());
    EXPECT_EQ(read->LayerImage(0).pixels, print.LayerImage(1).pixels);
    auto again = Entry(EncodeTo(*read, "b.zcodex"), "ResinMetadata");
    EXPECT_EQ(again["Guid"], "f00d");
    EXPECT_EQ(again["Material"], "Tough");
    EXPECT_EQ(again["MaterialId"], 7);
}

TEST(ZcodexFile, WritesTheSmallPreviewOrElseTheLargeOne) {
    SyntheticPrint print(1440, 2560, 1);
    print.Props().Preview[PreviewHuge] = testing::PatternPreview(20, 10);
    std::string file = EncodeTo(print, "a.zcodex");
    auto back = DecodeAs("a.zcodex", file);
    // The print set only the large preview, yet both sizes read back 20 wide.
    EXPECT_EQ(back->Preview(PreviewTiny)->width, 20);
    EXPECT_EQ(back->Preview(PreviewHuge)->width, 20);
    print.Props().Preview[PreviewTiny] = testing::PatternPreview(12, 6);
    back = DecodeAs("a.zcodex", EncodeTo(print, "a.zcodex"));
    // With both set, the 12 pixel wide small preview wins, even when the large one is asked for.
    EXPECT_EQ(back->Preview(PreviewHuge)->width, 12);
}

TEST(ZcodexFile, RefusesProgramsThatDoNotShowEveryLayer) {
    SyntheticPrint print(1440, 2560, 2);
    const std::string file = EncodeTo(print, "a.zcodex");
    // Each program fails for its own reason: too few exposures, a slice number that does not
    // parse, and a slice without a picture. The last one shows two slices for two layers, so its
    // count is right and only the picture is at fault.
    struct Case {
        std::string program;
        std::string error;
    } cases[] = {
        {"<Slice> 0\n<Delay_model>\n", "ResinGCodeData: 2 layers in ResinMetadata, but only 1 shown slices"},
        {"<Slice> one\n", "ResinGCodeData: Invalid slice load: 'one'"},
        {ShowEverySlice(1) + "<Slice> 9\n<Delay_model>\n", "ResinSlicesData/Slice00009.png: Missing from archive"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ErrorOf([&] { DecodeAs("a.zcodex", WithProgram(file, c.program)); }), c.error);
}

}  // namespace
}  // namespace stiltwork::printfile
