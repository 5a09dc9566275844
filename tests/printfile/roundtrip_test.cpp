// Every format written and read back keeps size, heights, exposures and images within what
// the format can hold.
#include "synthetic_print.hpp"

#include "printfile/cbddlp/bit_rle.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace stiltwork::printfile {
namespace {

using testing::RoundTrip;
using testing::SyntheticPrint;

std::uint8_t Exact(std::uint8_t g) { return g; }
// Drops the lowest bit and sets it again on whatever stays lit, so 128 becomes 129 and 255 stays
// 255, while 0 and 1 both become 0.
std::uint8_t SevenBit(std::uint8_t g) { return (g >> 1) == 0 ? 0 : static_cast<std::uint8_t>((g >> 1) * 2 + 1); }
// Keeps the high nibble and repeats it in the low one, since 17 is 0x11: 0x80 becomes 0x88, 255
// stays 255, and values below 16 turn black.
std::uint8_t FourBit(std::uint8_t g) { return static_cast<std::uint8_t>((g >> 4) * 17); }
// The code stops at 124, so greys from 248 up all read back as 248. Below that the code's own
// lowest bit fills the lost one: 3 gives code 1 and returns 3, while 5 gives code 2 and returns 4.
std::uint8_t RowCode(std::uint8_t g) {
    const int c = std::min(g >> 1, 124);
    return static_cast<std::uint8_t>(c << 1 | (c & 1));
}
// Counts the thresholds a grey reaches and returns the top of that band. With 4 levels the results
// are 0, 63, 127, 191 and 255; with 1 level only 0 and 255. The level count is captured by value
// because the returned function outlives this call.
std::function<std::uint8_t(std::uint8_t)> Levels(int levels) {
    return [levels](std::uint8_t g) {
        int count = 0;
        for (int k = 0; k < levels; ++k) count += g >= LevelThreshold(k, levels);
        return static_cast<std::uint8_t>(count ? count * (256 / levels) - 1 : 0);
    };
}

struct Case {
    std::string file;
    std::vector<std::string> options;
    // Maps a source grey to the exact value expected after reading back; the comparison allows no
    // tolerance.
    std::function<std::uint8_t(std::uint8_t)> gray;
    bool fullExposure;  // every exposure field survives per layer
    bool offTime;       // the light-off time survives
};

class RoundTripTest : public ::testing::TestWithParam<Case> {};

TEST_P(RoundTripTest, KeepsPrint) {
    const Case& c = GetParam();
    SyntheticPrint source;
    auto back = RoundTrip(source, c.file, c.options);

    const auto s = source.Size(), b = back->Size();
    EXPECT_EQ(b.X, s.X);
    EXPECT_EQ(b.Y, s.Y);
    EXPECT_EQ(b.Layers, s.Layers);
    EXPECT_FLOAT_EQ(b.LayerHeight, s.LayerHeight);
    EXPECT_NEAR(b.Millimeter.X, s.Millimeter.X, 1e-3);
    EXPECT_NEAR(b.Millimeter.Y, s.Millimeter.Y, 1e-3);
    EXPECT_EQ(back->Bottom().Count, 2);

    for (int i = 0; i < s.Layers; ++i) {
        SCOPED_TRACE(i);
        EXPECT_FLOAT_EQ(back->LayerZ(i), source.LayerZ(i));
        const Exposure want = source.LayerExposure(i), got = back->LayerExposure(i);
        // Checked for every format, and it differs within the print: 40 for the two bottom layers,
        // 8 for the others.
        EXPECT_FLOAT_EQ(got.LightOnTime, want.LightOnTime);
        if (c.offTime) {
            EXPECT_FLOAT_EQ(got.LightOffTime, want.LightOffTime);
        }
        if (c.fullExposure) {
            EXPECT_EQ(got, want);
        }
        const GrayImage in = source.LayerImage(i), out = back->LayerImage(i);
        // Must stop the test on a mismatch, because the loop below indexes both images with the
        // same position.
        ASSERT_EQ(out.pixels.size(), in.pixels.size());
        // Counting differences gives one failure per layer instead of one for each wrong pixel.
        size_t wrong = 0;
        for (size_t p = 0; p < in.pixels.size(); ++p) wrong += out.pixels[p] != c.gray(in.pixels[p]);
        EXPECT_EQ(wrong, 0u);
    }
}

// The grey function has to agree with the options beside it: "-a 16" goes with Levels(16), and a
// .pws without options keeps a single level.
INSTANTIATE_TEST_SUITE_P(
    Formats, RoundTripTest,
    ::testing::Values(
        Case{"a.uvj", {}, Exact, true, true}, Case{"a.ctb", {}, SevenBit, true, true},
        Case{"a.ctb", {"--version=2", "-e", "0x1234"}, SevenBit, false, true},
        Case{"a.cbddlp", {}, Levels(1), false, true}, Case{"a.cbddlp", {"--anti-alias=4"}, Levels(4), false, true},
        Case{"a.cbddlp", {"-a", "16"}, Levels(16), false, true}, Case{"a.photon", {}, Levels(1), false, true},
        Case{"a.pws", {}, Levels(1), false, true}, Case{"a.pws", {"--anti-alias", "8"}, Levels(8), false, true},
        Case{"a.pw0", {}, FourBit, false, true}, Case{"a.sl1", {}, Exact, false, false},
        Case{"a.phz", {}, RowCode, true, true}, Case{"a.phz", {"--encryption-seed=0xC0FFEE"}, RowCode, true, true},
        Case{"a.fdg", {}, RowCode, true, true}, Case{"a.fdg", {"-v", "3"}, RowCode, true, true},
        Case{"a.lgs", {}, FourBit, false, true}, Case{"a.lgs30", {}, FourBit, false, true},
        Case{"a.cws", {}, Exact, false, true}, Case{"a.zip", {}, Exact, true, true},
        Case{"a.goo", {}, Exact, false, true}),
    [](const auto& info) {
        // Drops the leading "a." because test names may not contain dots, and appends the index
        // because extensions repeat: the two .ctb cases become ctb1 and ctb2.
        std::string name = info.param.file.substr(2) + std::to_string(info.index);
        return name;
    });

// The vendor fixture converts into every G-code, ChiTu-family, Longer and Zortrax file; each file
// reads back with the source's layers within what the format holds.
TEST(ConvertVendorFile, WritesEveryPrinterFamily) {
    const std::string stairs = (stiltwork::testing::FixturesDir() / "stairs.ctb").string();
    auto source = NewFormat(stairs, {}).Printable();
    // Only this layer, halfway up the 400, is compared pixel by pixel; it is read once and serves
    // every target.
    const GrayImage layer = source->LayerImage(200);
    struct Target {
        std::string extension;
        std::function<std::uint8_t(std::uint8_t)> gray;
    } targets[] = {{".phz", RowCode}, {".fdg", RowCode}, {".lgs", FourBit}, {".lgs30", FourBit},
                   {".cws", Exact},   {".zip", Exact},   {".zcodex", Exact}};
    stiltwork::testing::TempDir dir;
    for (const auto& t : targets) {
        SCOPED_TRACE(t.extension);
        const std::string out = (dir / ("stairs" + t.extension)).string();
        ConvertChain({stairs, out});
        auto back = NewFormat(out, {}).Printable();
        EXPECT_EQ(back->Size().Layers, 400);
        EXPECT_EQ(back->Size().X, 1440);
        // Index 399 is the last layer; 20 mm over 400 layers averages 0.05 mm each.
        EXPECT_FLOAT_EQ(back->LayerZ(399), 20.0f);
        const GrayImage got = back->LayerImage(200);
        ASSERT_EQ(got.pixels.size(), layer.pixels.size());
        size_t wrong = 0;
        // The expected value is derived from the pixels as read from the source file, so any
        // rounding in that file is already included.
        for (size_t p = 0; p < got.pixels.size(); ++p) wrong += got.pixels[p] != t.gray(layer.pixels[p]);
        EXPECT_EQ(wrong, 0u);
    }
}

}  // namespace
}  // namespace stiltwork::printfile
