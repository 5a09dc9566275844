/*
 * Checks the 4-bit grey run-length coder on hand-built pixel rows, then whole PWS and PW0 files
 * made in memory from synthetic prints. The layout test encodes a print, reads records straight
 * out of the bytes by following the addresses in the file mark at offset 0, and decodes the same
 * bytes to compare values. The damage tests use altered copies of good data or short hand-written
 * streams and match the error text. Some damage surfaces while the file is decoded, but a wrong
 * level count or image length surfaces only when a layer image is requested.
 */
#include "printfile/pws/gray4_rle.hpp"
#include "printfile/pws/pws_records.hpp"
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

// Lays the (count, value) pairs end to end in a single row, so the width is the sum of the counts:
// {{20, 128}} gives a 20 by 1 image.
GrayImage Runs(std::vector<std::pair<int, std::uint8_t>> runs) {
    GrayImage image;
    for (auto [n, v] : runs) image.pixels.insert(image.pixels.end(), n, v);
    image.width = static_cast<int>(image.pixels.size());
    image.height = 1;
    return image;
}

TEST(Gray4RunLength, CodesNarrowAndWideRuns) {
    Bytes gray = pws::EncodeGray4(Runs({{20, 128}}));
    // Grey 128 is nibble 8, and a one-byte code has four bits for the length, so 20 pixels become
    // 15 + 5. The last two bytes are the checksum and stay out of the comparison.
    EXPECT_EQ(Bytes(gray.begin(), gray.end() - 2), (Bytes{0x8F, 0x85}));
    Bytes black = pws::EncodeGray4(Runs({{5000, 0}}));
    // Black spreads a 12-bit length over two bytes: 0xFFF is 4095 and 0x389 is 905, together 5000.
    EXPECT_EQ(Bytes(black.begin(), black.end() - 2), (Bytes{0x0F, 0xFF, 0x03, 0x89}));
    GrayImage back(5000, 1);
    pws::DecodeGray4(black, back);
    EXPECT_EQ(back.pixels, Runs({{5000, 0}}).pixels);
}

TEST(Gray4RunLength, RefusesDamagedStreams) {
    Bytes good = pws::EncodeGray4(Runs({{20, 128}}));
    auto extra = good;
    extra.push_back(7);
    auto badSum = good;
    badSum.back() ^= 1;
    // The first three streams cover 15, 21 and 20 of the 20 pixels: one stops short, one overruns,
    // and one fills the row but lacks its two checksum bytes.
    struct Case {
        Bytes bytes;
        std::string error;
    } cases[] = {
        {{0x8F}, "image ended short: 15 of 20"},
        {{0x8F, 0x86}, "image ran off the end: 15(6) of 20"},
        {{0x8F, 0x85}, "missing expected checksum len(2), got: []byte{}"},
        {badSum, "checksum expected"},
        {extra, "extra data after compressed image: []byte{0x7}"},
    };
    for (const auto& c : cases) {
        GrayImage image(20, 1);
        EXPECT_NE(ErrorOf([&] { pws::DecodeGray4(c.bytes, image); }).find(c.error), std::string::npos) << c.error;
    }
}

TEST(PwsFile, WritesSectionsLevelsAndSpeeds) {
    SyntheticPrint print;
    const std::string file = EncodeTo(print, "a.pws", {"-a", "4"});
    auto mark = At<pws::FileMark>(file, 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(mark.Mark)), "ANYCUBIC");
    EXPECT_EQ(mark.HeaderAddr, 48u);
    EXPECT_EQ(mark.PreviewAddr, 144u);
    // The record follows a 16-byte section head, made of a 12-byte mark and a 4-byte length.
    auto header = At<pws::HeaderRecord>(file, mark.HeaderAddr + 16);
    EXPECT_EQ(header.AntiAlias, 4u);
    EXPECT_FLOAT_EQ(header.LiftSpeed, 1.5f);  // 90 mm/min
    // No preview: an empty record of 28 bytes, read back as no preview.
    auto previewHead = At<pws::SectionHead>(file, mark.PreviewAddr);
    EXPECT_EQ(previewHead.Length, 28u);
    auto back = DecodeAs("a.pws", file);
    EXPECT_FALSE(back->Preview(PreviewTiny));
    EXPECT_FLOAT_EQ(back->Exposure().LiftSpeed, 90);
    // Layer 0 is one of the two bottom layers, so it carries their 60 and not the 90 of the normal
    // layers.
    EXPECT_FLOAT_EQ(back->LayerExposure(0).LiftSpeed, 60);  // per layer

    // One stream per level: a solid white row of 125 pixels is one run in each of four levels.
    GrayImage white(125, 1);
    std::fill(white.pixels.begin(), white.pixels.end(), 255);
    class Solid : public SyntheticPrint {
      public:
        explicit Solid(GrayImage image) : SyntheticPrint(125, 1, 1), image_(std::move(image)) {}
        GrayImage LayerImage(int) const override { return image_; }
        GrayImage image_;
    } solid(white);
    const std::string one = EncodeTo(solid, "a.pws", {"-a", "4"});
    // A 4-byte layer count follows the 16-byte section head, so the first layer record starts 20
    // bytes in.
    auto record = At<pws::LayerDefRecord>(one, At<pws::FileMark>(one, 0).LayerDefAddr + 20);
    // 0xFD is the lit bit 0x80 plus a run of 125 (0x7D), once for each level.
    EXPECT_EQ(one.substr(record.ImageAddr, record.ImageLength), "\xFD\xFD\xFD\xFD");
}

TEST(PwsFile, KeepsTheSmallPreviewAt224By168) {
    SyntheticPrint print;
    print.AddPreviews();
    auto back = testing::RoundTrip(print, "a.pw0");
    // The print supplied previews of 32 by 24 and 64 by 40, so the size found here comes from
    // scaling by the format.
    auto tiny = back->Preview(PreviewTiny);
    ASSERT_TRUE(tiny);
    EXPECT_EQ(tiny->width, 224);
    EXPECT_EQ(tiny->height, 168);
    EXPECT_FALSE(back->Preview(PreviewHuge));
    const std::uint8_t* p = tiny->At(223, 0);  // from the right half: blue 255
    EXPECT_EQ(p[2], 255);
    EXPECT_EQ(p[3], 255);
}

TEST(PwsFile, RefusesMalformedFiles) {
    SyntheticPrint print;
    EXPECT_EQ(ErrorOf([&] {
                  EncodeTo(print, "a.pws", {"-a", "0"});
              }),
              "illegal --anti-alias setting: 0 (must be 1, 2, 4 or 8)");
    const std::string good = EncodeTo(print, "a.pws");
    const auto mark = At<pws::FileMark>(good, 0);
    // Takes the file by value, so each patch changes a copy and the good file stays usable for the
    // next case.
    auto patch = [](std::string f, size_t offset, std::uint32_t value) {
        std::memcpy(f.data() + offset, &value, sizeof(value));
        return f;
    };
    auto patched = [&](size_t offset, std::uint32_t value) { return patch(good, offset, value); };
    // The preview size case needs two patches, width and height: 10 by 10 pixels at two bytes each
    // ask for the 200 bytes in the message.
    struct Case {
        std::string file;
        std::string error;
    } cases[] = {
        {patched(0, 0x41414141),
         "invalid Filemark mark [65 65 65 65 85 66 73 67 0 0 0 0], expected [65 78 89 67 85 66 73 67 0 0 0 0]"},
        {patched(offsetof(pws::FileMark, Version), 2), "invalid Version 2, exepcted 1"},
        {patched(offsetof(pws::FileMark, PreviewAddr), mark.HeaderAddr),
         "section mark expected [80 82 69 86 73 69 87 0 0 0 0 0], got [72 69 65 68 69 82 0 0 0 0 0 0]"},
        {patch(patched(mark.PreviewAddr + 16, 10), mark.PreviewAddr + 24, 10),
         "preview image 10x10: Expected 200 bytes of image, got 0"},
        {patched(mark.LayerDefAddr + 16, 1000000), "pws: layer records"},
        {patched(mark.LayerDefAddr + 12, 0xFFFFFF), "pws: section"},
    };
    for (const auto& c : cases) {
        EXPECT_NE(ErrorOf([&] { DecodeAs("a.pws", c.file); }).find(c.error), std::string::npos) << c.error;
    }
    // Decoding accepts the level count; the error comes from LayerImage, whose message numbers
    // layers from 1, so index 0 is reported as layer 1.
    auto badLevels = DecodeAs("a.pws", patched(mark.HeaderAddr + 16 + offsetof(pws::HeaderRecord, AntiAlias), 3));
    EXPECT_EQ(ErrorOf([&] { badLevels->LayerImage(0); }), "pws: layer 1: invalid Anti-Alias image set: 3 levels");
    auto cut = DecodeAs("a.pws", patched(mark.LayerDefAddr + 20 + offsetof(pws::LayerDefRecord, ImageLength), 2));
    EXPECT_NE(
        ErrorOf([&] { cut->LayerImage(0); }).find("pws: layer 1: image ended short: 2 bytes cannot cover 3072 pixels"),
        std::string::npos);
}

}  // namespace
}  // namespace stiltwork::printfile
