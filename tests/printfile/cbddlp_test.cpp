#include "printfile/cbddlp/bit_rle.hpp"
#include "printfile/cbddlp/cbddlp_records.hpp"
#include "synthetic_print.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

namespace stiltwork::printfile {
namespace {

using testing::DecodeAs;
using testing::EncodeTo;
using testing::ErrorOf;
using testing::SyntheticPrint;

using testing::At;

TEST(BitRunLength, SplitsLongRunsAndThresholdsLevels) {
    GrayImage image(310, 1);
    std::fill_n(image.pixels.begin(), 300, 255);
    image.pixels[300] = 254;  // off in a single-level image
    Bytes out;
    EXPECT_EQ(EncodeBitLevel(image, LevelThreshold(0, 1), out), 300u);
    // The top bit marks lit pixels and the low seven bits count them, up to 125 a byte. 300 lit
    // pixels become 125 + 125 + 50 (0xFD, 0xFD, 0xB2), and the 254 pixel joins the nine zeros as
    // 10 dark ones (0x0A).
    EXPECT_EQ(out, (Bytes{0xFD, 0xFD, 0xB2, 0x0A}));
    EXPECT_EQ(LevelThreshold(0, 4), 255);
    // Level i of 4 has the threshold i * 64 - 1. Level 0 takes 255, which is what -1 becomes in a
    // byte.
    EXPECT_EQ(LevelThreshold(1, 4), 63);
    EXPECT_EQ(LevelThreshold(2, 4), 127);
    EXPECT_EQ(LevelThreshold(3, 4), 191);
}

TEST(BitRunLength, RefusesStreamsThatRunOffOrEndShort) {
    std::vector<std::uint8_t> counts(10);
    EXPECT_EQ(ErrorOf([&] { AddBitLevel(Bytes{0x85, 0x06}, 0, counts); }), "image ran off the end: 5(6) of 10");
    EXPECT_EQ(ErrorOf([&] { AddBitLevel(Bytes{0x85, 0x04}, 0, counts); }), "image ended short: 9 of 10");
}

TEST(CbddlpFile, StoresIdenticalLayersOnce) {
    SyntheticPrint print;
    print.AddPreviews();
    const std::string file = EncodeTo(print, "a.cbddlp");
    auto header = At<cbddlp::Header>(file, 0);
    EXPECT_EQ(header.Version, 2u);
    EXPECT_EQ(header.PreviewHigh, 112u);
    auto r3 = At<cbddlp::LayerRecord>(file, header.LayerDefs + 3 * sizeof(cbddlp::LayerRecord));
    auto r4 = At<cbddlp::LayerRecord>(file, header.LayerDefs + 4 * sizeof(cbddlp::LayerRecord));
    auto r2 = At<cbddlp::LayerRecord>(file, header.LayerDefs + 2 * sizeof(cbddlp::LayerRecord));
    // Layers 3 and 4 have the same picture, so their records point to one stored image.
    EXPECT_EQ(r3.ImageOffset, r4.ImageOffset);
    EXPECT_NE(r2.ImageOffset, r3.ImageOffset);
    EXPECT_EQ(r3.ImageOffset % 4, 0u);
    // Previews survive within 15-bit colour.
    auto back = DecodeAs("a.cbddlp", file);
    auto tiny = back->Preview(PreviewTiny);
    ASSERT_TRUE(tiny);
    EXPECT_EQ(tiny->width, 32);
    const auto want = print.Preview(PreviewTiny)->pixels;
    // Five bits a channel give steps of 8, so a channel may be off by that much after the round
    // trip.
    for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(tiny->pixels[i], want[i], 8) << i;
}

TEST(CbddlpFile, VersionOneHasNoParameters) {
    SyntheticPrint print;
    const std::string file = EncodeTo(print, "a.photon");
    auto header = At<cbddlp::Header>(file, 0);
    EXPECT_EQ(header.Version, 1u);
    EXPECT_EQ(header.ParamOffset, 0u);
    EXPECT_EQ(header.ParamSize, 0u);
    EXPECT_EQ(header.AntiAliasLevel, 0u);
    // Without previews the records stay empty instead of pointing into other records.
    auto preview = At<cbddlp::PreviewRecord>(file, header.PreviewHigh);
    EXPECT_EQ(preview.ResolutionX, 0u);
    EXPECT_NE(header.PreviewHigh, header.LayerDefs);
    auto back = DecodeAs("a.photon", file);
    // Version 1 has no parameter record to hold the light strength, so both readings must come
    // back as full, 255.
    EXPECT_EQ(back->Exposure().LightPWM, 255);
    EXPECT_EQ(back->Bottom().LightPWM, 255);
    EXPECT_FALSE(back->Preview(PreviewTiny));
}

TEST(CbddlpFile, RefusesBadSettingsAndMalformedFiles) {
    SyntheticPrint print;
    EXPECT_EQ(ErrorOf([&] { EncodeTo(print, "a.cbddlp", {"-v", "3"}); }), "illegal version: 3");
    EXPECT_EQ(ErrorOf([&] {
                  EncodeTo(print, "a.cbddlp", {"-a", "17"});
              }),
              "illegal --anti-alias setting: 17 (must be from 1..16)");
    EXPECT_EQ(ErrorOf([&] {
                  EncodeTo(print, "a.photon", {"-a", "2"});
              }),
              "illegal --anti-alias setting: must be '1' for Version 1 files");

    const std::string good = EncodeTo(print, "a.cbddlp");
    const auto header = At<cbddlp::Header>(good, 0);
    auto patched = [&](size_t offset, std::uint32_t value) {
        std::string f = good;
        std::memcpy(f.data() + offset, &value, sizeof(value));
        return f;
    };
    struct Case {
        std::string file;
        std::string error;
    } cases[] = {
        {good.substr(0, 50), "cbddlp: header"},
        {patched(0, 1), "Unknown header magic: 0x00000001"},
        {patched(offsetof(cbddlp::Header, AntiAliasLevel), 100), "cbddlp: invalid anti-alias level 100"},
        {patched(offsetof(cbddlp::Header, LayerCount), 0x7FFFFFFF), "cbddlp: layer records"},
        {patched(offsetof(cbddlp::Header, PreviewLow), 0xFFFFFFF0u), "cbddlp: preview record"},
        {patched(header.LayerDefs + offsetof(cbddlp::LayerRecord, ImageOffset), 0xFFFFFFF0u), "cbddlp: layer image"},
    };
    for (const auto& c : cases) {
        EXPECT_NE(ErrorOf([&] { DecodeAs("a.cbddlp", c.file); }).find(c.error), std::string::npos) << c.error;
    }
    auto empty = DecodeAs("a.cbddlp", patched(header.LayerDefs + offsetof(cbddlp::LayerRecord, ImageLength), 0));
    EXPECT_EQ(ErrorOf([&] { empty->LayerImage(0); }), "What? Bytes left: 0");
    auto cut = DecodeAs("a.cbddlp", patched(header.LayerDefs + offsetof(cbddlp::LayerRecord, ImageLength), 3));
    EXPECT_NE(
        ErrorOf([&] { cut->LayerImage(0); }).find("cbddlp: layer 1 level 0: image ended short: 3 bytes cannot cover"),
        std::string::npos);
}

}  // namespace
}  // namespace stiltwork::printfile
