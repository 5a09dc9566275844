#include "printfile/png.hpp"
#include "printfile/zip.hpp"
#include "synthetic_print.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace stiltwork::printfile {
namespace {

using testing::DecodeAs;
using testing::EncodeTo;
using testing::ErrorOf;
using testing::SyntheticPrint;

std::string Entry(const std::string& archive, const std::string& name) {
    ZipReader zip(std::make_shared<Bytes>(archive.begin(), archive.end()));
    auto data = zip.Read(name);
    return data ? std::string(data->begin(), data->end()) : "";
}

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
    EXPECT_EQ(lines.back(), "usedMaterial = 0.0");
    for (const char* line : {"layerHeight = 0.05", "printProfile = 0.05 Normal", "materialName = 3DM-ABS @0.05",
                             "expTime = 8", "expTimeFirst = 40", "numFast = 5", "numSlow = 2", "numFade = 0",
                             "jobDir = resinfmt"}) {
        EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
    }
    EXPECT_FALSE(Entry(archive, "resinfmt00004.png").empty());

    auto custom = Lines(Entry(EncodeTo(print, "a.sl1", {"-m", "Resin"}), "config.ini"));
    EXPECT_NE(std::find(custom.begin(), custom.end(), "materialName = Resin"), custom.end());
}

TEST(Sl1File, ReadsBackWhatItWrites) {
    SyntheticPrint print;
    print.AddPreviews();
    auto back = testing::RoundTrip(print, "a.sl1");
    EXPECT_EQ(back->Size().X, 64);
    EXPECT_EQ(back->Size().Y, 48);
    EXPECT_EQ(back->Exposure().LiftHeight, 4);
    EXPECT_FALSE(back->Preview(PreviewTiny));  // only 400x400 and 800x480 thumbnails are known
}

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
        "display_height = 68.04\ndisplay_width = 120.96\ndisplay_pixels_x = 2560\ndisplay_pixels_y = 1440\n\nno setting here\n";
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
