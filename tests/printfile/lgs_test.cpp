/*
 * Checks the LGS layer code against exact bytes, and whole files against header fields, values
 * read back and error messages. The first two tests call the layer coder directly, mostly on
 * one-row pictures. The file tests encode a synthetic print in memory, then copy the header out of
 * the bytes or decode the file again under the same name, whose extension decides the model. Most
 * malformed files are a good one patched or cut at fixed offsets, so they depend on the header's
 * layout.
 */
#include "printfile/lgs/lgs_records.hpp"
#include "printfile/lgs/nibble_rle.hpp"
#include "synthetic_print.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace stiltwork::printfile {
namespace {

using testing::DecodeAs;
using testing::EncodeTo;
using testing::ErrorOf;
using testing::SyntheticPrint;

// Each pair is the length first and then the value, and the runs are joined into a single row.
GrayImage Row(std::vector<std::pair<int, std::uint8_t>> runs) {
    GrayImage image;
    for (auto [n, v] : runs) image.pixels.insert(image.pixels.end(), n, v);
    image.width = static_cast<int>(image.pixels.size());
    image.height = 1;
    return image;
}

// The high nibble of each byte is the grey and the low nibble one hex digit of the run's length,
// highest digit first: 300 is 0x12C, so white gives 0xF1 0xF2 0xFC. Successive bytes of one grey
// form a single number, so neighbouring runs whose values share a high nibble cannot be kept
// apart.
TEST(LgsNibbleCode, WritesRunLengthsAsHexDigits) {
    struct Case {
        GrayImage image;
        Bytes bytes;
    } cases[] = {
        {Row({{300, 255}}), {0xF1, 0xF2, 0xFC}},
        {Row({{16, 0}}), {0x01, 0x00}},
        {Row({{1, 200}, {2, 0x10}, {1, 0}}), {0xC1, 0x12, 0x01}},
        {GrayImage(1440, 2560), {0x03, 0x08, 0x04, 0x00, 0x00, 0x00}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lgs::EncodeLayer(c.image), c.bytes);
        EXPECT_EQ(lgs::DecodeLayer(c.bytes, c.image.width, c.image.height).pixels.size(), c.image.pixels.size());
    }
    // A run keeps the high nibble: 200 reads back as 204, 255 as 255, 15 as 0.
    auto back = lgs::DecodeLayer(lgs::EncodeLayer(Row({{1, 200}, {1, 255}, {1, 15}})), 3, 1);
    EXPECT_EQ(back.pixels, (Bytes{204, 255, 0}));
}

TEST(LgsNibbleCode, RefusesBlocksThatMissOrPassTheImage) {
    // The counts follow from the digits: 0x12C is 300, which is 290 over, and 0x05 0x1F is 5 + 15
    // = 20. Twenty digits of F make a number beyond 64 bits, which must still be refused as too
    // many.
    struct Case {
        Bytes bytes;
        std::string error;
    } cases[] = {
        {{0xF1, 0xF2, 0xFC}, "290 bytes too many"}, {{0xF5}, "5 bytes missing of 10\n"},
        {{}, "10 bytes missing of 10\n"},           {{0x05, 0x1F}, "10 bytes too many"},
        {Bytes(20, 0x0F), "bytes too many"},
    };
    for (const auto& c : cases) {
        EXPECT_NE(ErrorOf([&] { lgs::DecodeLayer(c.bytes, 10, 1); }).find(c.error), std::string::npos) << c.error;
    }
}

TEST(LgsFile, ModelComesFromTheExtension) {
    SyntheticPrint print;
    print.AddPreviews();
    for (auto [name, model, float94] : {std::tuple{"a.lgs", 10u, 140.0f}, std::tuple{"a.lgs30", 30u, 170.0f}}) {
        SCOPED_TRACE(name);
        const std::string file = EncodeTo(print, name);
        lgs::Header h;
        std::memcpy(&h, file.data(), sizeof(h));
        EXPECT_EQ(std::string(h.Name, 8), "Longer3D");
        EXPECT_EQ(h.Uint_10, model);
        EXPECT_FLOAT_EQ(h.Float_94, float94);
        // 64 pixels over 12.8 mm, so 5 pixels per mm.
        EXPECT_FLOAT_EQ(h.PixelPerMmX, 64 / 12.8f);
        EXPECT_EQ(h.PreviewSizeX, 32u);  // the small preview
        EXPECT_EQ(h.PreviewSizeY, 24u);
        // The first preview word is big-endian: black with blue 0.
        EXPECT_EQ(file.substr(180, 2), std::string("\0\0", 2));
        auto back = DecodeAs(name, file);
        auto preview = back->Preview(PreviewTiny);
        ASSERT_TRUE(preview);
        // The written preview is held while its pixel is read: Preview answers a copy.
        auto written = print.Preview(PreviewTiny);
        ASSERT_TRUE(written);
        const std::uint8_t* p = preview->At(31, 3);
        const std::uint8_t* q = written->At(31, 3);
        // Five bits of each channel survive and the low three read back as ones: 100 becomes 103,
        // and 0 becomes 7.
        EXPECT_EQ(p[0], (q[0] & 0xF8) | 7);
        EXPECT_EQ(p[1], (q[1] & 0xF8) | 7);
        EXPECT_EQ(p[2], (q[2] & 0xF8) | 7);
        EXPECT_FALSE(back->Preview(PreviewHuge));
    }
}

TEST(LgsFile, KeepsBottomCountsThatFloatsCannotHoldExactly) {
    for (int count : {1, 3, 7, 10, 33}) {
        SyntheticPrint print;
        print.Props().Bottom.Count = count;
        // 0.035 has no exact float, so a count worked back from a height and cut to an integer
        // could come out one too low. The check asks for the exact integer.
        print.Props().Size.LayerHeight = 0.035f;
        EXPECT_EQ(DecodeAs("a.lgs", EncodeTo(print, "a.lgs"))->Bottom().Count, count);
    }
}

TEST(LgsFile, RefusesMalformedFiles) {
    SyntheticPrint print;
    const std::string good = EncodeTo(print, "a.lgs");
    auto patched = [&](size_t offset, std::uint32_t value) {
        std::string f = good;
        std::memcpy(f.data() + offset, &value, sizeof(value));
        return f;
    };
    // The nine bytes of the first case are refused for their magic, although they are also too
    // short for a header. This print has no previews, so offset 180, right behind the header, is
    // where the layer data begins.
    struct Case {
        std::string file;
        std::string error;
    } cases[] = {
        {"Shorter3D", "unexpected header magic number"},
        {good.substr(0, 100), "lgs: header: 180 bytes at offset 0 are outside the file"},
        {patched(180, 0xFFFFFF), "lgs: layer data"},
        {good.substr(0, good.size() - 2), "lgs: layer data"},
        {patched(164, 6), "lgs: 6 layers announced, 5 found"},
        {[&] {
             // Sets both preview sizes, at 172 and 176, to 1000: a million pixels, far more than
             // this small file holds.
             std::string f = patched(172, 1000);
             std::memcpy(f.data() + 176, f.data() + 172, 4);
             return f;
         }(),
         "lgs: preview"},
    };
    for (const auto& c : cases) {
        EXPECT_NE(ErrorOf([&] { DecodeAs("a.lgs", c.file); }).find(c.error), std::string::npos) << c.error;
    }
}

}  // namespace
}  // namespace stiltwork::printfile
