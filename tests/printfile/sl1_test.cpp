#include "printfile/png.hpp"
#include "printfile/zip.hpp"
#include "synthetic_print.hpp"

#include <fmt/format.h>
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
    ASSERT_EQ(lines.size(), 16u);
    EXPECT_TRUE(std::is_sorted(lines.begin(), lines.end()));
    EXPECT_EQ(lines.front(), "action = print");
    // Resin used: the lit pixels of every layer, a grey pixel by its share of full light.
    double lit = 0;
    for (int i = 0; i < print.Size().Layers; ++i)
        for (std::uint8_t v : print.LayerImage(i).pixels) lit += v / 255.0;
    const double ml = lit * (12.8 / 64) * (9.6 / 48) * 0.05 / 1000;
    ASSERT_TRUE(lines.back().starts_with("usedMaterial = ")) << lines.back();
    EXPECT_NEAR(std::stod(lines.back().substr(15)), ml, 0.0005);
    EXPECT_GT(ml, 0.001);
    for (const char* line :
         {"layerHeight = 0.05", "printProfile = 0.05 Normal", "materialName = 3DM-ABS @0.05", "expTime = 8",
          "expTimeFirst = 40", "numFast = 5", "numSlow = 0", "numFade = 2", "jobDir = resinfmt"}) {
        EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
    }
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
    const std::string printer =
        "display_height = 68.04\ndisplay_width = 120.96\ndisplay_pixels_x = 2560\ndisplay_pixels_y = 1440\n\nno "
        "setting here\n";
    struct Case {
        std::string archive;
        std::string error;
    } cases[] = {
        {Archive({{"prusaslicer.ini", printer}}), "config.ini not found in archive"},
        {Archive({{"config.ini", config}}), "prusaslicer.ini not found in archive"},
        {Archive({{"config.ini", "jobDir = job\n"}, {"prusaslicer.ini", printer}}),
         "config.ini: Parameter 'expTime' missing"},
        {Archive({{"config.ini", "expTime = fast\n" + config}, {"prusaslicer.ini", printer}}),
         "config.ini: Parameter 'expTime' invalid"},
        {Archive({{"config.ini", config}, {"prusaslicer.ini", printer}}), "job00000.png: Missing from archive"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ErrorOf([&] { DecodeAs("a.sl1", c.archive); }), c.error);
    }
    RgbaImage colour(1440, 2560);
    Bytes png = EncodePng(colour);
    auto print = DecodeAs("a.sl1", Archive({{"config.ini", config},
                                            {"prusaslicer.ini", printer},
                                            {"job00000.png", std::string(png.begin(), png.end())}}));
    EXPECT_EQ(print->Size().X, 1440);
    EXPECT_EQ(print->Size().Y, 2560);
    EXPECT_FLOAT_EQ(print->Size().Millimeter.X, 68.04f);
    EXPECT_EQ(ErrorOf([&] { print->LayerImage(0); }), "sl1: layer 0: not an 8-bit grayscale PNG");
}

// The layer PNGs go into the archive stored, as they are: deflated once by their encoder, not
// again by the zip writer. Every zip reader still reads them (Python's zipfile and unzip -t do
// in the benchmarks), and the layers come back pixel for pixel.
TEST(Sl1File, StoresItsLayerPicturesAsTheyAre) {
    SyntheticPrint print;
    const std::string archive = EncodeTo(print, "a.sl1");
    // The local header of an entry: signature, version, flags, then the method (0: stored).
    const std::string name = "resinfmt00003.png";
    const size_t at = archive.find(name);
    ASSERT_NE(at, std::string::npos);
    const size_t header = at - 30;
    ASSERT_EQ(archive.compare(header, 4, "PK\x03\x04"), 0);
    EXPECT_EQ(std::uint8_t(archive[header + 8]) | std::uint8_t(archive[header + 9]) << 8, 0);
    const std::string png = Entry(archive, name);
    EXPECT_EQ(png.compare(1, 3, "PNG"), 0);
    auto back = DecodeAs("a.sl1", archive);
    for (int i = 0; i < print.Size().Layers; ++i)
        EXPECT_EQ(back->LayerImage(i).pixels, print.LayerImage(i).pixels) << i;
}

// numFast + numSlow is the number of layers the printer prints: files state numSlow = 0 and
// count the bottom layers in numFade, so that both readings agree on the images present. Files
// written before stated numSlow = the bottom count beside numFast = every layer; they still read
// with their layers and bottom layers as they were meant.
TEST(Sl1File, CountsLayersAsThePrinterDoesAndReadsOlderFiles) {
    const std::string printer =
        "display_height = 68.04\ndisplay_width = 120.96\ndisplay_pixels_x = 48\ndisplay_pixels_y = 64\n";
    const Bytes png = EncodePng(GrayImage(64, 48));
    const std::string image(png.begin(), png.end());
    auto config = [](int fast, int slow, int fade) {
        return fmt::format(
            "jobDir = job\nexpTime = 8\nexpTimeFirst = 30\nlayerHeight = 0.05\nprintTime = 100\n"
            "usedMaterial = 1\nnumFade = {}\nnumFast = {}\nnumSlow = {}\n",
            fade, fast, slow);
    };
    struct Case {
        const char* what;
        int fast, slow, fade, images;
        int layers, bottom, transition;
    } cases[] = {
        {"as written now", 4, 0, 2, 4, 4, 2, 0},
        {"written before: numSlow counted the bottom layers", 4, 2, 1, 4, 4, 2, 1},
        {"the printer's slow layers are layers too", 3, 1, 2, 4, 4, 2, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::pair<std::string, std::string>> entries = {{"config.ini", config(c.fast, c.slow, c.fade)},
                                                                    {"prusaslicer.ini", printer}};
        for (int i = 0; i < c.images; ++i) entries.push_back({fmt::format("job{:05d}.png", i), image});
        auto print = DecodeAs("a.sl1", Archive(entries));
        EXPECT_EQ(print->Size().Layers, c.layers);
        EXPECT_EQ(print->Bottom().Count, c.bottom);
        EXPECT_EQ(print->Bottom().Transition, c.transition);
        EXPECT_EQ(print->LayerImage(c.layers - 1).width, 64);
    }
    // What this program writes states as many layers, either way they are counted, as it holds.
    SyntheticPrint synthetic;
    const std::string written = EncodeTo(synthetic, "a.sl1");
    auto lines = Lines(Entry(written, "config.ini"));
    int fast = -1, slow = -1;
    for (const auto& line : lines) {
        if (line.starts_with("numFast = ")) fast = std::stoi(line.substr(10));
        if (line.starts_with("numSlow = ")) slow = std::stoi(line.substr(10));
    }
    EXPECT_EQ(fast + slow, synthetic.Size().Layers);
    EXPECT_FALSE(Entry(written, fmt::format("resinfmt{:05d}.png", fast + slow - 1)).empty());
    EXPECT_TRUE(Entry(written, fmt::format("resinfmt{:05d}.png", fast + slow)).empty());
    auto back = DecodeAs("a.sl1", written);
    EXPECT_EQ(back->Bottom().Count, synthetic.Bottom().Count);
    EXPECT_EQ(back->Size().Layers, synthetic.Size().Layers);
}

}  // namespace
}  // namespace stiltwork::printfile
