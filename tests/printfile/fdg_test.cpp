/*
 * Checks the layer cipher, the byte layout of versions 2 and 3, and the refusal of damaged files.
 * The layout test reads raw structures out of the encoded file with At, following offsets from the
 * header to the layer records and from there to the images. A layer is stored as row code that is
 * then enciphered, so a reader has to decipher first, with the seed from the header and the index
 * of the layer.
 */
#include "printfile/fdg/fdg_cipher.hpp"
#include "printfile/fdg/fdg_records.hpp"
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

using testing::At;

TEST(FdgCipher, DeciphersWhatItEnciphersWithAnySeed) {
    // 43 bytes is no multiple of 2 or 4, so the tail of the data is covered too.
    Bytes plain(43);
    for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<std::uint8_t>(i * 7 + 1);
    // The fixed start value gives the same seeds on every run, so a failure can be repeated.
    std::mt19937 random(11);
    std::vector<std::uint32_t> seeds = {1, 0x1DCB76C3, 0xFFFFFFFF};
    for (int i = 0; i < 50; ++i) seeds.push_back(random());
    for (std::uint32_t seed : seeds) {
        Bytes bytes = plain;
        fdg::CipherLayer(seed, 2, bytes);
        Bytes other = plain;
        fdg::CipherLayer(seed, 3, other);
        EXPECT_NE(bytes, other) << seed;  // the key depends on the layer
        // The cipher works in place and is its own inverse: a second call with the same seed and
        // layer restores the bytes.
        fdg::CipherLayer(seed, 2, bytes);
        EXPECT_EQ(bytes, plain) << seed;
    }
    Bytes same = plain;
    // Seed 0 means no encryption and leaves the data as it is.
    fdg::CipherLayer(0, 2, same);
    EXPECT_EQ(same, plain);
}

TEST(FdgFile, LaysOutVersionsAsPrintersExpect) {
    SyntheticPrint print;
    print.Props().Metadata["Machine"] = std::string("Something Else");
    for (int version : {2, 3}) {
        SCOPED_TRACE(version);
        const std::string file = EncodeTo(print, "a.fdg", {"-v", std::to_string(version)});
        auto h = At<fdg::Header>(file, 0);
        EXPECT_EQ(h.Magic, fdg::kMagic);
        EXPECT_EQ(h.Version, static_cast<std::uint32_t>(version));
        EXPECT_NE(h.EncryptionSeed, 0u);
        EXPECT_EQ(h.EncryptionMode, 76u);
        // No previews: the machine name follows the header and nothing overlaps.
        EXPECT_EQ(h.PreviewHigh, 0u);
        EXPECT_EQ(h.PreviewLow, 0u);
        EXPECT_EQ(h.MachineOffset, 216u);
        // The name in the file is fixed and does not follow the Machine metadata set above.
        EXPECT_EQ(file.substr(h.MachineOffset, h.MachineSize), "Voxelab Polaris");
        // The 216-byte header and the 15-character name put the records at 231, with no padding
        // for alignment.
        EXPECT_EQ(h.LayerDefs, 216u + 15);
        std::set<std::uint32_t> offsets;
        for (std::uint32_t i = 0; i < h.LayerCount; ++i) {
            auto record = At<fdg::LayerRecord>(file, h.LayerDefs + i * 36);
            offsets.insert(record.ImageOffset);
            EXPECT_EQ(record.InfoSize, version == 3 ? 84u : 0u);
            if (version == 3) {
                // In version 3 each image is preceded by an 84-byte block that repeats its layer
                // record. ImageOffset points past this block, to the image data itself.
                auto info = At<fdg::ImageInfo>(file, record.ImageOffset - 84);
                EXPECT_EQ(info.TotalSize, 84 + record.ImageLength);
                EXPECT_EQ(std::memcmp(&info.Layer, &record, sizeof(record)), 0);
            }
        }
        // A set drops duplicates, so equal counts prove that no two layers share image data.
        EXPECT_EQ(offsets.size(), h.LayerCount);
        auto r3 = At<fdg::LayerRecord>(file, h.LayerDefs + 3 * 36);
        auto r4 = At<fdg::LayerRecord>(file, h.LayerDefs + 4 * 36);
        EXPECT_NE(file.substr(r3.ImageOffset, r3.ImageLength), file.substr(r4.ImageOffset, r4.ImageLength));
        // The plain stream is the row code of the picture.
        Bytes stream(file.begin() + r3.ImageOffset, file.begin() + r3.ImageOffset + r3.ImageLength);
        fdg::CipherLayer(h.EncryptionSeed, 3, stream);
        EXPECT_EQ(stream, phz::EncodeRows(print.LayerImage(3)).data);
    }
    EXPECT_EQ(ErrorOf([&] { EncodeTo(print, "a.fdg", {"--version=4"}); }), "unsupported version 4");
}

TEST(FdgFile, KeepsPreviewsAndExposuresOfVersionThree) {
    SyntheticPrint print;
    print.AddPreviews();
    auto back = DecodeAs("a.fdg", EncodeTo(print, "a.fdg", {"--version=3", "-e", "12345"}));
    EXPECT_EQ(back->Preview(PreviewHuge)->width, 64);
    EXPECT_EQ(back->Preview(PreviewTiny)->width, 32);
    // Layer 0 is a bottom layer and layer 3 a normal one, so both kinds of exposure must come back
    // exactly.
    EXPECT_EQ(back->LayerExposure(0), print.LayerExposure(0));
    EXPECT_EQ(back->LayerExposure(3), print.LayerExposure(3));
}

TEST(FdgFile, RefusesMalformedFiles) {
    SyntheticPrint print;
    const std::string good = EncodeTo(print, "a.fdg");
    const auto h = At<fdg::Header>(good, 0);
    auto patched = [&](size_t offset, std::uint32_t value) {
        // Each case alters its own copy, so exactly one 32-bit field is wrong at a time.
        std::string f = good;
        std::memcpy(f.data() + offset, &value, sizeof(value));
        return f;
    };
    struct Case {
        std::string file;
        std::string error;
    } cases[] = {
        {good.substr(0, 10), "fdg: header: 216 bytes at offset 0 are outside the file"},
        {patched(0, 0x12FD0086), "Unknown header magic: 0x12fd0086"},
        {patched(8, 0x01000000), "fdg: layer records"},
        {patched(44, 0x7FFFFFFF), "fdg: large preview"},
        {patched(h.LayerDefs + 12, 0xFFFFFF00), "fdg: layer image"},
    };
    for (const auto& c : cases) {
        EXPECT_NE(ErrorOf([&] { DecodeAs("a.fdg", c.file); }).find(c.error), std::string::npos) << c.error;
    }
}

}  // namespace
}  // namespace stiltwork::printfile
