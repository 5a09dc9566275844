/*
 * Checks the CZIP format, a zip archive with a run.gcode entry and numbered PNG layers. The writer
 * is tested on the exact G-code for a tiny print, the reader on a round trip and on small archives
 * built by hand. Reading has two stages that the error tests keep apart: opening a print takes the
 * settings and looks for its layer entries, while the pictures are checked when a layer is asked
 * for.
 */
#include "printfile/czip/czip_format.hpp"
#include "printfile/png.hpp"
#include "printfile/zip.hpp"
#include "synthetic_print.hpp"

#include <gtest/gtest.h>

namespace stiltwork::printfile {
namespace {

using testing::DecodeAs;
using testing::EncodeTo;
using testing::ErrorOf;
using testing::SyntheticPrint;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string Archive(const std::vector<std::pair<std::string, Bytes>>& entries) {
    std::ostringstream out;
    ZipWriter zip(out);
    for (const auto& [name, data] : entries) zip.Add(name, data);
    zip.Close();
    return out.str();
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

TEST(CzipGcode, WritesSettingsThenOneBlockPerLayer) {
    SyntheticPrint print(8, 4, 3);
    // Without metadata the writer has to fall back to its own machine type, the "default" expected
    // below.
    print.Props().Metadata.clear();
    print.Props().Exposure = {8, 1, 255, 5, 60, 0, 150};
    static_cast<Exposure&>(print.Props().Bottom) = {40, 2, 200, 6, 30, 0, 150};
    print.Props().Bottom.Count = 1;
    const std::string g = czip::RunGcode(print);
    EXPECT_TRUE(g.starts_with(";fileName:\n;machineType:default\n;estimatedPrintTime:"));
    EXPECT_TRUE(Has(g, ";layerHeight:0.05\n;resolutionX:8\n;resolutionY:4\n;machineX:12.8\n"));
    EXPECT_TRUE(Has(g, ";machineZ:0.15\n;projectType:mirror_LCD\n"));
    EXPECT_TRUE(Has(g, ";bottomLayCount:1\n;bottomLayerCount:1\n;mirror:1\n;totalLayer:3\n"));
    // Heights are absolute here: layer 0 lies at 0.05 mm, so a 6 mm lift goes to Z6.05 and the
    // return to Z0.05. Times are in milliseconds, 2 s off and 40 s on, and picture names start at
    // 1, so layer 0 shows 1.png.
    EXPECT_TRUE(Has(g,
                    "\n;LAYER_START:0\n;currPos:0.05\nM6054 \"1.png\";show Image\nG0 Z6.05 F30;\nG0 Z0.05 F150;\n"
                    "G4 P2000;\nM106 S200;light on\nG4 P40000;\nM106 S0; light off\n\n;LAYER_END\n"));
    // The single bottom layer is over, so this one uses the normal settings: 0.10 + 5 = 5.10 mm at
    // F60, 1 s off and 8 s on.
    EXPECT_TRUE(Has(g,
                    "\n;LAYER_START:1\n;currPos:0.10\nM6054 \"2.png\";show Image\nG0 Z5.10 F60;\nG0 Z0.10 F150;\n"
                    "G4 P1000;\nM106 S255;light on\nG4 P8000;\n"));
    EXPECT_TRUE(g.ends_with("\n;END_GCODE_BEGIN\nM106 S0;\nG1 Z5.15 F25\nM18;\n\n;END_GCODE_END\n"));
}

TEST(CzipFile, ReadsSettingsUntilTheFirstOtherLine) {
    SyntheticPrint print;
    auto back = DecodeAs("a.zip", EncodeTo(print, "a.zip"));
    EXPECT_EQ(std::get<std::string>(*back->Metadata("Machine")), "Test Machine");
    EXPECT_FLOAT_EQ(back->Bottom().LiftSpeed, 60);
    EXPECT_FLOAT_EQ(back->Exposure().RetractHeight, 6);

    // The first line is not a setting, so reading stops before layerHeight and the sizes stay
    // zero. With 0 layers no pictures are needed.
    auto empty = DecodeAs("a.zip", Archive({{"run.gcode", Text(";START_GCODE_BEGIN\n;layerHeight:0.05\n")}}));
    EXPECT_EQ(empty->Size().Layers, 0);
    EXPECT_EQ(empty->Size().X, 0);
    EXPECT_FLOAT_EQ(empty->Size().LayerHeight, 0);

    // Integers take a base prefix; a value that does not parse ends the settings there.
    auto hex =
        DecodeAs("a.zip", Archive({{"run.gcode", Text(";resolutionX:0x10 # width\n;totalLayer:x\n;resolutionY:9\n")}}));
    EXPECT_EQ(hex->Size().X, 16);
    EXPECT_EQ(hex->Size().Y, 0);
}

TEST(CzipFile, RefusesMissingEntriesAndForeignLayerPictures) {
    EXPECT_EQ(ErrorOf([&] { DecodeAs("a.zip", Archive({{"x", Text("")}})); }), "run.gcode not found in archive");
    const Bytes gcode = Text(";resolutionX:2\n;resolutionY:1\n;totalLayer:2\n");
    GrayImage gray(2, 1);
    // totalLayer asks for 2 layers, so the missing second picture is already noticed on opening.
    EXPECT_EQ(ErrorOf([&] {
                  DecodeAs("a.zip", Archive({{"run.gcode", gcode}, {"1.png", EncodePng(gray)}}));
              }),
              "2.png: Missing from archive");
    // Both entries exist, so opening succeeds although one is in colour and the other is 3 pixels
    // wide. The faults show only when the layers are fetched.
    auto print = DecodeAs(
        "a.zip",
        Archive({{"run.gcode", gcode}, {"1.png", EncodePng(RgbaImage(2, 1))}, {"2.png", EncodePng(GrayImage(3, 1))}}));
    EXPECT_EQ(ErrorOf([&] { print->LayerImage(0); }), "1.png: not an 8-bit grayscale PNG");
    EXPECT_EQ(ErrorOf([&] { print->LayerImage(1); }), "2.png: image is 3x1, expected 2x1");
}

}  // namespace
}  // namespace stiltwork::printfile
