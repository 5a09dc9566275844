/*
 * Checks the CWS format through the G-code text it generates and through whole zip archives.
 * GcodeText is tested directly for moves, waits and header lines. The file tests encode a print,
 * swap single archive entries with Rezip and decode the result. The header lines matter as much as
 * the moves, because the reader takes sizes and exposure settings back from them.
 */
#include "printfile/cws/cws_format.hpp"
#include "printfile/zip.hpp"
#include "synthetic_print.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace stiltwork::printfile {
namespace {

using testing::DecodeAs;
using testing::EncodeTo;
using testing::ErrorOf;
using testing::SyntheticPrint;

SyntheticPrint ElfinPrint() {
    SyntheticPrint print(64, 48, 4);
    // The values are light-on and light-off time, power, lift height and speed, then retract
    // height and speed.
    print.Props().Exposure = {2.5f, 1, 255, 5.9f, 60, 0, 150};
    // The cast assigns only the Exposure part of Bottom, leaving its layer count as SyntheticPrint
    // set it; the tests below rely on 2.
    static_cast<Exposure&>(print.Props().Bottom) = {30, 1, 255, 5.9f, 60, 0, 150};
    return print;
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(CwsGcode, MovesWaitsAndExposesEachLayer) {
    SyntheticPrint print = ElfinPrint();
    print.Props().Exposure.LiftHeight = 5;
    static_cast<Exposure&>(print.Props().Bottom).LiftHeight = 5;
    const std::string g = cws::GcodeText(print);
    // After a layer the platform rises 5 mm and comes down 5 - 0.05 = 4.950 mm, ending one layer
    // height higher. The wait is 720 000 / 60 = 12 000 ms, and slice numbers start at 0.
    EXPECT_TRUE(Has(g, "\nM106 S0\n;<Slice> Blank\nG1 Z5.000 F60\nG1 Z-4.950 F60\n;<Delay> 12000\n\n;<Slice> 1\n"));
    EXPECT_TRUE(Has(g, "\n;<Slice> 3\nM106 S255\n;<Delay> 2500\nM106 S0\n;<Slice> Blank\nG1 Z5.000 F60\n"));
    EXPECT_TRUE(Has(g, ";(Layer Thickness         = 0.050 mm )\n"));
    EXPECT_TRUE(Has(g, ";(Lift Distance           = 5 mm )\n"));
    EXPECT_TRUE(Has(g, ";(Layer Time              = 2500 ms )\n"));
    EXPECT_TRUE(Has(g, ";(Flip X                  = True )\n"));
    EXPECT_TRUE(Has(g, ";(Number of Bottom Layers = 2 )\n"));
    EXPECT_TRUE(Has(g, ";(Platform X Size         = 12.80mm )\n"));
    EXPECT_TRUE(Has(g, ";Number of Slices = 4\n\nG28\n"));
    // The last layer is followed by a lift without the move down.
    EXPECT_TRUE(g.ends_with("G1 Z5.000 F60\n\nM18 ;Disable Motors\nM106 S0\nG1 Z80\n;<Completed>\n"));
    // The header line cuts 5.9 down to 5 instead of rounding to 6, while the moves keep the
    // fraction.
    EXPECT_TRUE(Has(cws::GcodeText(ElfinPrint()), ";(Lift Distance           = 5 mm )\n"));  // 5.9 mm
}

// The move down must undo the lift just made. After layer 1 that is 7 - 0.05 = 6.950 mm; using the
// next layer's 5 mm lift instead would leave the platform 2 mm too high from there on.
TEST(CwsGcode, EveryLayerStartsAtItsHeightWhenLiftsDiffer) {
    SyntheticPrint print = ElfinPrint();
    print.Props().Exposure.LiftHeight = 5;
    static_cast<Exposure&>(print.Props().Bottom).LiftHeight = 7;
    const std::string g = cws::GcodeText(print);
    // Relative moves: the platform stands at each layer's height when the light comes on.
    std::regex move(R"(G1 Z(-?[0-9.]+) F\d+\n|;<Slice> (\d+)\n)");
    double z = 0;
    int checked = 0;
    for (auto it = std::sregex_iterator(g.begin(), g.end(), move); it != std::sregex_iterator(); ++it) {
        if ((*it)[1].matched) {
            z += std::stod((*it)[1]);
        } else {
            const int layer = std::stoi((*it)[2]);
            EXPECT_NEAR(z, print.LayerZ(layer) - print.LayerZ(0), 1e-4) << layer;
            ++checked;
        }
    }
    // Guards against a pattern that matches nothing, in which case the loop would check no
    // heights.
    EXPECT_EQ(checked, 4);
    EXPECT_TRUE(Has(g, "G1 Z-6.950 F60\n"));  // down from the last bottom layer's 7 mm lift
}

TEST(CwsGcode, RefusesLiftSpeedsBelowOneMillimetrePerMinute) {
    SyntheticPrint print = ElfinPrint();
    print.Props().Exposure.LiftSpeed = 0.5f;
    // Layers 0 and 1 are bottom layers and still lift at 60 mm/min, so layer 2 is the first to be
    // refused.
    EXPECT_EQ(ErrorOf([&] { EncodeTo(print, "a.cws"); }), "cws: layer 2: lift speed 0.5 mm/min is below 1 mm/min");
}

// A print whose profile sets no lift speed (0, as every other format accepts) moves at 300 mm/min.
TEST(CwsGcode, PrintWithoutLiftSpeedMovesAtTheDefault) {
    SyntheticPrint print = ElfinPrint();
    print.Props().Exposure.LiftSpeed = 0;
    print.Props().Bottom.LiftSpeed = 0;
    const std::string g = cws::GcodeText(print);
    EXPECT_TRUE(Has(g, "\nM106 S0\n;<Slice> Blank\nG1 Z5.900 F300\n")) << g.substr(0, 2000);
    EXPECT_TRUE(Has(g, ";<Delay> 2400\n"));  // 720 000 / 300
    EXPECT_EQ(ErrorOf([&] { EncodeTo(print, "a.cws"); }), "");
}

// Rebuilds an archive with one entry replaced (or added).
std::string Rezip(const std::string& archive, const std::string& name, const std::string& content) {
    ZipReader in(std::make_shared<Bytes>(archive.begin(), archive.end()));
    std::ostringstream out;
    ZipWriter zip(out);
    for (const auto& entry : in.Names()) {
        if (entry != name) zip.Add(entry, *in.Read(entry));
    }
    zip.Add(name, content);
    zip.Close();
    return out.str();
}

TEST(CwsFile, StoresPixelsPerMillimetreAndReadsEitherDensity) {
    SyntheticPrint print = ElfinPrint();
    const std::string file = EncodeTo(print, "a.cws");
    ZipReader zip(std::make_shared<Bytes>(file.begin(), file.end()));
    auto gcodeBytes = zip.Read("resinfmt.gcode");
    ASSERT_TRUE(gcodeBytes);
    std::string gcode(gcodeBytes->begin(), gcodeBytes->end());
    EXPECT_TRUE(Has(gcode, ";(Pix per mm X            = 5.000 )\n"));
    EXPECT_TRUE(zip.Has("resinfmt0003.png"));

    auto back = DecodeAs("a.cws", file);
    EXPECT_FLOAT_EQ(back->Size().Millimeter.X, 12.8f);
    // The 5.9 mm lift comes back as 5, since it is read from the shortened header line.
    EXPECT_FLOAT_EQ(back->Bottom().LiftHeight, 5);
    // Files that keep millimetres per pixel in these lines read to the same build size.
    gcode = std::regex_replace(gcode, std::regex(R"(Pix per mm (X|Y)( +)= 5\.000)"), "Pix per mm $1$2= 0.200");
    auto old = DecodeAs("a.cws", Rezip(file, "resinfmt.gcode", gcode));
    EXPECT_NEAR(old->Size().Millimeter.X, 12.8f, 1e-4);
    EXPECT_NEAR(old->Size().Millimeter.Y, 9.6f, 1e-4);
}

TEST(CwsFile, ReadsTheLastGcodeEntryAndRefusesWhatIsMissing) {
    SyntheticPrint print = ElfinPrint();
    const std::string file = EncodeTo(print, "a.cws");
    std::string gcode = cws::GcodeText(print);
    // The added G-code entry is the last one, and its base name decides which layer pictures are
    // looked for.
    EXPECT_EQ(ErrorOf([&] { DecodeAs("a.cws", Rezip(file, "other.gcode", gcode)); }),
              "other0000.png: Missing from archive");
    std::string bad = std::regex_replace(gcode, std::regex("= 2500 ms"), "= 2.5x ms");
    EXPECT_NE(ErrorOf([&] { DecodeAs("a.cws", Rezip(file, "resinfmt.gcode", bad)); }).find("Layer Time"),
              std::string::npos);
    EXPECT_EQ(
        ErrorOf([&] { DecodeAs("a.cws", Rezip(file, "resinfmt0001.png", "not a png"))->LayerImage(1); }).substr(0, 36),
        "resinfmt0001.png: not an 8-bit grays");
    std::ostringstream empty;
    ZipWriter zip(empty);
    zip.Close();
    EXPECT_EQ(ErrorOf([&] { DecodeAs("a.cws", empty.str()); }), "resinfmt.gcode not found in archive");
}

}  // namespace
}  // namespace stiltwork::printfile
