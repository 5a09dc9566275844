/*
 * Checks the PHZ row code, the layer cipher and the file layout, first each coder alone and then
 * whole files. Row streams are compared with exact bytes, and the cipher is run twice to get its
 * input back. The file tests encode a synthetic print, follow the offsets from the header to the
 * previews, machine name and layer records, and decode the same bytes again. Damaged files are
 * made from a good one by overwriting four bytes or cutting the end.
 */
#include "printfile/phz/keystream.hpp"
#include "printfile/phz/phz_records.hpp"
#include "printfile/phz/row_rle.hpp"
#include "synthetic_print.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>

namespace stiltwork::printfile {
namespace {

using testing::DecodeAs;
using testing::EncodeTo;
using testing::ErrorOf;
using testing::SyntheticPrint;

GrayImage Rows(int width, int height, std::uint8_t gray) {
    GrayImage image(width, height);
    std::fill(image.pixels.begin(), image.pixels.end(), gray);
    return image;
}

using testing::At;

// A byte with the top bit set starts a run with one pixel and holds the grey in its low seven
// bits; bytes without it add up to 125 more pixels each. Half a row of 300 black pixels is thus
// 0x80 for the first, then 125 + 125 + 49 = 299. Runs stop at column width / 2, which is 5 for
// width 10 and 1 for width 3.
TEST(PhzRowCode, BreaksRunsAtRowEndsAndTheMiddleColumn) {
    struct Case {
        GrayImage image;
        Bytes bytes;
    } cases[] = {
        {Rows(10, 1, 255), {0xFC, 0x04, 0xFC, 0x04}},                 // two half-rows of 5
        {Rows(600, 1, 0), {0x80, 125, 125, 49, 0x80, 125, 125, 49}},  // 300 in each half
        {Rows(1, 2, 100), {0xB2, 0xB2}},                              // a row of one has no middle
        {Rows(3, 1, 2), {0x81, 0x81, 0x01}},                          // middle column 1 of 3
    };
    for (const auto& c : cases) {
        auto encoded = phz::EncodeRows(c.image);
        EXPECT_EQ(encoded.data, c.bytes);
        // Only the number of pixels is compared, since the grey values do not all survive.
        EXPECT_EQ(phz::DecodeRows(encoded.data, c.image.width, c.image.height).pixels.size(), c.image.pixels.size());
    }
    // Codes keep seven bits up to 124: white reads back as 248.
    GrayImage mixed(4, 1);
    mixed.pixels = {255, 1, 2, 100};
    auto back = phz::DecodeRows(phz::EncodeRows(mixed).data, 4, 1);
    EXPECT_EQ(back.pixels, (Bytes{248, 0, 3, 100}));
    // The pixel of value 1 gets code 0 and is not counted as lit; 255, 2 and 100 are.
    EXPECT_EQ(phz::EncodeRows(mixed).litPixels, 3u);
}

TEST(PhzRowCode, RefusesStreamsThatDoNotCoverTheImage) {
    struct Case {
        Bytes bytes;
        std::string error;
    } cases[] = {
        {{0xFC, 0x04}, "expected 10 pixels, saw 5"},
        {{0xFC, 0x04, 0xFC, 0x05}, "expected 10 pixels, saw 11"},
        {{0xFC, 125, 125}, "expected 10 pixels, saw 251"},
        {{}, "expected 10 pixels, saw at most 0"},
    };
    // The whole message must match. The counts are those of the full stream: 1 + 4 is 5, a second
    // run of 1 + 5 makes 11, and 1 + 125 + 125 is 251.
    for (const auto& c : cases) EXPECT_EQ(ErrorOf([&] { phz::DecodeRows(c.bytes, 10, 1); }), c.error);
}

TEST(PhzCipher, DeciphersWhatItEnciphersWithAnySeed) {
    Bytes plain(41);
    // The cast wraps the values: index 20 gives 265, stored as 9.
    for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<std::uint8_t>(i * 13 + 5);
    // A fixed seed makes the 50 extra seeds the same in every run, so a failure can be repeated.
    std::mt19937 random(7);
    std::vector<std::uint32_t> seeds = {1, 0x4323, 0x4325, 0xFFFFFFFF, 0x80000000};
    for (int i = 0; i < 50; ++i) seeds.push_back(random());
    for (std::uint32_t seed : seeds) {
        Bytes bytes = plain;
        phz::CipherLayer(seed, 9, bytes);
        // Without this check a cipher that changed nothing would pass the round trip.
        EXPECT_NE(bytes, plain) << seed;
        // The same call undoes itself, so one function serves for writing and reading.
        phz::CipherLayer(seed, 9, bytes);
        EXPECT_EQ(bytes, plain) << seed;
    }
    Bytes same = plain;
    // Seed 0 means no encryption: the bytes must stay as they are.
    phz::CipherLayer(0, 9, same);
    EXPECT_EQ(same, plain);
}

TEST(PhzFile, SharesIdenticalLayersOnlyWithoutASeed) {
    SyntheticPrint print;  // layers 3 and 4 are the same picture
    for (std::string seed : {"0", "0x5EED"}) {
        SCOPED_TRACE(seed);
        const std::string file = EncodeTo(print, "a.phz", {"-e", seed});
        auto header = At<phz::Header>(file, 0);
        EXPECT_EQ(header.EncryptionSeed, seed == "0" ? 0u : 0x5EEDu);
        std::set<std::uint32_t> offsets;
        for (std::uint32_t i = 0; i < header.LayerCount; ++i) {
            offsets.insert(At<phz::LayerRecord>(file, header.LayerDefs + i * 36).ImageOffset);
        }
        // Without a seed, layers 3 and 4 point at one stored copy, giving 4 distinct offsets for 5
        // layers. With a seed each layer has its own data, though both pictures still decode
        // alike.
        EXPECT_EQ(offsets.size(), seed == "0" ? 4u : 5u);
        auto back = DecodeAs("a.phz", file);
        EXPECT_EQ(back->LayerImage(4).pixels, back->LayerImage(3).pixels);
        EXPECT_EQ(std::get<std::string>(*back->Metadata("Machine")), "Test Machine");
    }
}

TEST(PhzFile, LaysOutRecordsWithoutOverlapWhateverThePreviews) {
    for (int previews : {0, 1, 2}) {
        SCOPED_TRACE(previews);
        SyntheticPrint print;
        if (previews == 2) print.AddPreviews();
        if (previews == 1) print.Props().Preview[PreviewTiny] = testing::PatternPreview(16, 8);
        const std::string file = EncodeTo(print, "a.phz");
        auto h = At<phz::Header>(file, 0);
        EXPECT_EQ(h.Magic, phz::kMagic);
        EXPECT_EQ(h.EncryptionMode, 28u);
        // The large preview, when present, comes straight after the 216-byte header. A lone small
        // preview leaves this offset at 0 and sets only PreviewLow.
        EXPECT_EQ(h.PreviewHigh, previews == 2 ? 216u : 0u);
        EXPECT_EQ(h.PreviewLow != 0, previews > 0);
        // Every piece in order: previews, machine name, layer records, layer data.
        std::uint32_t end = 216;
        for (std::uint32_t offset : {h.PreviewHigh, h.PreviewLow}) {
            // Offset 0 marks a preview that is absent; it takes no space, so end stays where it
            // is.
            if (offset == 0) continue;
            EXPECT_EQ(offset, end);
            auto record = At<phz::PreviewRecord>(file, offset);
            EXPECT_EQ(record.ImageOffset, offset + 32);
            // The pixels follow their 32-byte record directly, so the next piece must start where
            // they end.
            end = record.ImageOffset + record.ImageLength;
        }
        EXPECT_EQ(h.MachineOffset, end);
        EXPECT_EQ(h.LayerDefs, h.MachineOffset + h.MachineSize);
        // Five records of 36 bytes come first. The comparison allows a gap before the layer data
        // but no overlap with the records.
        EXPECT_GE(At<phz::LayerRecord>(file, h.LayerDefs).ImageOffset, h.LayerDefs + 5 * 36);
        auto back = DecodeAs("a.phz", file);
        EXPECT_EQ(back->Preview(PreviewTiny).has_value(), previews > 0);
        EXPECT_EQ(back->Preview(PreviewHuge).has_value(), previews == 2);
    }
}

TEST(PhzFile, RefusesMalformedFiles) {
    SyntheticPrint print;
    const std::string good = EncodeTo(print, "a.phz");
    const auto h = At<phz::Header>(good, 0);
    // Writes four bytes into a copy and leaves good intact; offset + 4 must lie inside the file.
    auto patched = [&](size_t offset, std::uint32_t value) {
        std::string f = good;
        std::memcpy(f.data() + offset, &value, sizeof(value));
        return f;
    };
    // The expected numbers follow from the patches: 100000 layers at 36 bytes are 3600000 bytes,
    // and 0x1000000 is a width of 16777216.
    struct Case {
        std::string file;
        std::string error;
    } cases[] = {
        {good.substr(0, 200), "phz: header: 216 bytes at offset 0 are outside the file"},
        {patched(0, 0x12345678), "Unknown header magic: 0x12345678"},
        {patched(40, 100000), "phz: layer records: 3600000 bytes"},
        {patched(144, 0xFFFFFFF0), "phz: machine name"},
        {patched(h.LayerDefs + 12, 0xFFFFFF00), "phz: layer image"},
        {patched(24, 0x1000000), "phz: resolution 16777216x48 is too large"},
    };
    for (const auto& c : cases) {
        EXPECT_NE(ErrorOf([&] { DecodeAs("a.phz", c.file); }).find(c.error), std::string::npos) << c.error;
    }
    // A stream cut short is found when its layer is read.
    std::string shortLayer = patched(h.LayerDefs + 16, 3);
    // Opening is kept outside ErrorOf because it must succeed: three bytes of layer data still lie
    // inside the file. Only decoding finds them too few for 64 x 48 = 3072 pixels, and this
    // message counts layers from 0.
    auto print2 = DecodeAs("a.phz", shortLayer);
    EXPECT_NE(ErrorOf([&] { print2->LayerImage(0); }).find("phz: layer 0: expected 3072 pixels"), std::string::npos);
}

}  // namespace
}  // namespace stiltwork::printfile
