/*
 * Checks the SL1 format, a zip archive with two text files of settings, one PNG per layer and
 * thumbnails. The writing tests encode a print, pull single entries out of the archive and compare
 * their lines; the reading tests decode either such an archive or a small one put together by
 * hand. Lines are compared as whole strings, so spacing and number formatting are part of what is
 * checked.
 */
#include "printfile/png.hpp"
#include "printfile/zip.hpp"
#include "synthetic_print.hpp"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

namespace stiltwork::printfile {
namespace {

using testing::DecodeAs;
using testing::EncodeTo;
using testing::ErrorOf;
using testing::SyntheticPrint;

// An absent entry and an empty one both give an empty string, so callers test for content and not
// for presence alone.
std::string Entry(const std::string& archive, const std::string& name) {
    ZipReader zip(std::make_shared<Bytes>(archive.begin(), archive.end()));
    auto data = zip.Read(name);
    return data ? std::string(data->begin(), data->end()) : "";
}

// A final newline adds no line, but blank lines in between are kept and count towards the size.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(Sl1File, WritesSortedConfiguration) {
    SyntheticPrint print;
    const std::string archive = EncodeTo(print, "a.sl1");
    auto lines = Lines(Entry(archive, "config.ini"));
    // The sorting check alone would pass on an empty file, and front and back need at least one
    // line, so the count is required first.
    ASSERT_EQ(lines.size(), 16u);
    EXPECT_TRUE(std::is_sorted(lines.begin(), lines.end()));
    EXPECT_EQ(lines.front(), "action = print");
    // Resin used: the lit pixels of every layer, a grey pixel by its share of full light.
    double lit = 0;
    for (int i = 0; i < print.Size().Layers; ++i)
        for (std::uint8_t v : print.LayerImage(i).pixels) lit += v / 255.0;
    const double ml = lit * (12.8 / 64) * (9.6 / 48) * 0.05 / 1000;
    // The prefix is 15 characters long, which is where the number is cut out below. If another
    // line came last, stod would be given the wrong text, so the test stops here.
    ASSERT_TRUE(lines.back().starts_with("usedMaterial = ")) << lines.back();
    EXPECT_NEAR(std::stod(lines.back().substr(15)), ml, 0.0005);
    // Keeps the comparison above meaningful: with a volume this large, a written 0 would fall
    // outside the tolerance of 0.0005.
    EXPECT_GT(ml, 0.001);
    for (const char* line : {"layerHeight = 0.05", "printProfile = 0.05 Normal", "materialName = 3DM-ABS @0.05",
                             "expTime = 8", "expTimeFirst = 40", "numFast = 5", "numSlow = 2", "numFade = 0",
                             "jobDir = resinfmt"}) {
        EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
    }
    // Layer images are named by the job directory and a five-digit index from 0, so 00004 is the
    // last of five layers.
    EXPECT_FALSE(Entry(archive, "resinfmt00004.png").empty());

    auto custom = Lines(Entry(EncodeTo(print, "a.sl1", {"-m", "Resin"}), "config.ini"));
    EXPECT_NE(std::find(custom.begin(), custom.end(), "materialName = Resin"), custom.end());
}

// A plate sliced for a Mars-sized screen: the printer profile describes the screen, the plate's
// resin and volume reach the configuration, and each thumbnail is written once at the size the
// printer knows, even when both previews are the same picture.
TEST(Sl1File, DescribesTheScreenResinAndThumbnails) {
    SyntheticPrint print(1440, 2560, 2);
    print.Props().Size.Millimeter = {68.04f, 120.96f};
    print.Props().Preview[PreviewTiny] = testing::PatternPreview(800, 600);
    print.Props().Preview[PreviewHuge] = testing::PatternPreview(800, 600);
    print.Props().Metadata[kMaterialName] = std::string("Tough Grey");
    const std::string archive = EncodeTo(print, "a.sl1");

    auto printer = Lines(Entry(archive, "prusaslicer.ini"));
    // The profile gives the long side as the width although the plate is portrait: X, 1440 pixels
    // and 68.04 mm, goes into the height. The reader has to swap the sides back, which the size
    // checks further down confirm.
    for (const char* line : {"display_width = 120.96", "display_height = 68.04", "display_pixels_x = 2560",
                             "display_pixels_y = 1440", "display_orientation = portrait"}) {
        EXPECT_NE(std::find(printer.begin(), printer.end(), line), printer.end()) << line;
    }
    auto config = Lines(Entry(archive, "config.ini"));
    for (const char* line : {"materialName = Tough Grey"}) {
        EXPECT_NE(std::find(config.begin(), config.end(), line), config.end()) << line;
    }
    // An explicit material name still wins over the plate's.
    auto named = Lines(Entry(EncodeTo(print, "a.sl1", {"-m", "Resin"}), "config.ini"));
    EXPECT_NE(std::find(named.begin(), named.end(), "materialName = Resin"), named.end());

    ZipReader zip(std::make_shared<Bytes>(archive.begin(), archive.end()));
    // A zip may hold two entries of the same name, and reading by name would not show it, so the
    // listed names are counted.
    std::map<std::string, int> seen;
    for (const auto& name : zip.Names()) ++seen[name];
    for (const auto& [name, count] : seen) EXPECT_EQ(count, 1) << name;
    EXPECT_EQ(seen.count("thumbnail/thumbnail400x400.png"), 1u);
    EXPECT_EQ(seen.count("thumbnail/thumbnail800x480.png"), 1u);
    auto back = DecodeAs("a.sl1", archive);
    EXPECT_EQ(back->Size().X, 1440);
    EXPECT_EQ(back->Size().Y, 2560);
    EXPECT_FLOAT_EQ(back->Size().Millimeter.X, 68.04f);
    EXPECT_FLOAT_EQ(back->Size().Millimeter.Y, 120.96f);
    ASSERT_TRUE(back->Preview(PreviewHuge));
    EXPECT_EQ(back->Preview(PreviewHuge)->width, 800);
    EXPECT_EQ(back->Preview(PreviewHuge)->height, 480);
}

TEST(Sl1File, ReadsBackWhatItWrites) {
    SyntheticPrint print;
    print.AddPreviews();
    auto back = testing::RoundTrip(print, "a.sl1");
    EXPECT_EQ(back->Size().X, 64);
    EXPECT_EQ(back->Size().Y, 48);
    EXPECT_EQ(back->Exposure().LiftHeight, 4);
    // The previews come back at the thumbnail sizes the printer knows.
    ASSERT_TRUE(back->Preview(PreviewTiny));
    // The small preview goes in at another size and is fitted to the 400 x 400 thumbnail.
    EXPECT_EQ(back->Preview(PreviewTiny)->width, 400);
    EXPECT_EQ(back->Preview(PreviewTiny)->height, 400);
}

// Builds an archive in memory from names and contents. The entries are a vector, so they are
// written in the given order. Close must come before the string is taken, because a zip ends with
// its central directory and cannot be read without it.
std::string Archive(const std::vector<std::pair<std::string, std::string>>& entries) {
    std::ostringstream out;
    ZipWriter zip(out);
    for (const auto& [name, data] : entries) zip.Add(name, data);
    zip.Close();
    return out.str();
}

TEST(Sl1File, RefusesIncompleteArchives) {
    const std::string config =
        "jobDir = job\nexpTime = 8\nexpTimeFirst = 30\nlayerHeight = 0.05\nprintTime = 100\n"
        "usedMaterial = 1\nnumFade = 0\nnumFast = 1\nnumSlow = 1\n";
    // The blank line and the line without an equals sign are there on purpose: the reader must
    // pass over them, as the cases that get beyond this file show.
    const std::string printer =
        "display_height = 68.04\ndisplay_width = 120.96\ndisplay_pixels_x = 2560\ndisplay_pixels_y = 1440\n\nno setting here\n";
    // Each case gets one step further: settings files present, values present, values readable,
    // then layer images. In the fourth, a bad expTime stands before the good one from config, and
    // the later value must not hide it. The last has complete settings but no picture for its
    // single layer.
    struct Case {
        std::string archive;
        std::string error;
    } cases[] = {
        {Archive({{"prusaslicer.ini", printer}}), "config.ini not found in archive"},
        {Archive({{"config.ini", config}}), "prusaslicer.ini not found in archive"},
        {Archive({{"config.ini", "jobDir = job\n"}, {"prusaslicer.ini", printer}}), "config.ini: Parameter 'expTime' missing"},
        {Archive({{"config.ini", "expTime = fast\n" + config}, {"prusaslicer.ini", printer}}),
         "config.ini: Parameter 'expTime' invalid"},
        {Archive({{"config.ini", config}, {"prusaslicer.ini", printer}}), "job00000.png: Missing from archive"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ErrorOf([&] { DecodeAs("a.sl1", c.archive); }), c.error);
    }
    // A colour picture of the right size is enough to open the archive, so size and millimetres
    // can be read. The refusal comes when the layer itself is asked for, because this format takes
    // gray layers only.
    RgbaImage colour(1440, 2560);
    Bytes png = EncodePng(colour);
    auto print = DecodeAs("a.sl1", Archive({{"config.ini", config}, {"prusaslicer.ini", printer},
                                            {"job00000.png", std::string(png.begin(), png.end())}}));
    EXPECT_EQ(print->Size().X, 1440);
    EXPECT_EQ(print->Size().Y, 2560);
    EXPECT_FLOAT_EQ(print->Size().Millimeter.X, 68.04f);
    EXPECT_EQ(ErrorOf([&] { print->LayerImage(0); }), "sl1: layer 0: not an 8-bit grayscale PNG");
}

}  // namespace
}  // namespace stiltwork::printfile
