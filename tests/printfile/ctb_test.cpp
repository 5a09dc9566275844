/*
 * Checks the CTB reader and writer from both ends: a stored sample file with known contents, and
 * files encoded in memory from a SyntheticPrint. The run-length codec and the layer cipher are
 * first tested alone on small byte arrays, and later tests use them to work out what a whole file
 * should hold. In a file the header leads to the other records, the layer records give the place
 * and length of the image streams, and the header's seed decides whether those streams are
 * ciphered. One test also puts other binary formats through the same layer-by-layer check.
 */
#include "printfile/ctb/ctb_cipher.hpp"
#include "printfile/ctb/ctb_records.hpp"
#include "printfile/ctb/ctb_rle.hpp"
#include "printfile/fdg/fdg_records.hpp"
#include "synthetic_print.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <set>
#include <streambuf>
#include <tuple>

namespace stiltwork::printfile {
namespace {

using testing::DecodeAs;
using testing::EncodeTo;
using testing::ErrorOf;
using testing::SyntheticPrint;

// Counts pixels of any nonzero gray, so one number can stand for a whole layer picture. Two
// different pictures may share a count, so this is a quick check and no substitute for comparing
// pixels.
long LitPixels(const GrayImage& image) {
    long lit = 0;
    for (auto v : image.pixels) lit += v != 0;
    return lit;
}

std::string Stairs() { return (stiltwork::testing::FixturesDir() / "stairs.ctb").string(); }

// The expected values hang together: 400 layers of 0.05 mm put the last one at 20 mm, and with 5
// bottom layers, layer 0 gets the 60 s exposure while layer 10 gets the normal 8 s.
TEST(CtbVendorFile, ReadsPropertiesLayersAndMachine) {
    auto print = NewFormat(Stairs(), {}).Printable();
    const Size size = print->Size();
    EXPECT_EQ(size.X, 1440);
    EXPECT_EQ(size.Y, 2560);
    EXPECT_EQ(size.Layers, 400);
    EXPECT_FLOAT_EQ(size.LayerHeight, 0.05f);
    // std::get throws if the value is held as another type, so this also requires the entry to be
    // a string.
    EXPECT_EQ(std::get<std::string>(*print->Metadata("Machine")), "ELEGOO MARS Pro");
    EXPECT_EQ(print->Bottom().Count, 5);

    EXPECT_EQ(LitPixels(print->LayerImage(0)), 224720);
    EXPECT_FLOAT_EQ(print->LayerZ(0), 0.05f);
    EXPECT_FLOAT_EQ(print->LayerZ(399), 20.0f);
    EXPECT_FLOAT_EQ(print->LayerExposure(0).LightOnTime, 60);  // bottom layer
    EXPECT_FLOAT_EQ(print->LayerExposure(10).LightOnTime, 8);
    EXPECT_EQ(print->LayerExposure(10).LightPWM, 255);
    EXPECT_EQ(LitPixels(print->LayerImage(399)), 21876);
    EXPECT_TRUE(print->Preview(PreviewTiny));
    EXPECT_TRUE(print->Preview(PreviewHuge));
}

TEST(CtbVendorFile, ConvertsToUvj) {
    stiltwork::testing::TempDir dir;
    const std::string out = (dir / "stairs.uvj").string();
    ConvertChain({Stairs(), out});
    auto print = NewFormat(out, {}).Printable();
    EXPECT_EQ(print->Size().X, 1440);
    EXPECT_EQ(print->Size().Y, 2560);
    EXPECT_EQ(print->Size().Layers, 400);
    EXPECT_FLOAT_EQ(print->Size().LayerHeight, 0.05f);
    EXPECT_EQ(std::get<std::string>(*print->Metadata("Machine")), "ELEGOO MARS Pro");
    EXPECT_EQ(LitPixels(print->LayerImage(0)), 224720);
    auto source = NewFormat(Stairs(), {}).Printable();
    // Layer 0 is a bottom layer, 5 is the first one after the 5 bottom layers, 200 lies in the
    // middle and 399 is the last. Pixels and exposures must match exactly, because the conversion
    // may not lose gray levels.
    for (int i : {0, 5, 200, 399}) {
        EXPECT_EQ(print->LayerImage(i).pixels, source->LayerImage(i).pixels) << i;
        EXPECT_FLOAT_EQ(print->LayerZ(i), source->LayerZ(i));
        EXPECT_EQ(print->LayerExposure(i), source->LayerExposure(i));
    }
}

// Builds a one-line image from pairs of run length and gray value; the width is the sum of the
// lengths. For example {{20000, 2}, {1, 0}} gives 20001 pixels.
GrayImage Row(std::vector<std::pair<int, std::uint8_t>> runs) {
    GrayImage image;
    for (auto [n, v] : runs) image.pixels.insert(image.pixels.end(), n, v);
    image.width = static_cast<int>(image.pixels.size());
    image.height = 1;
    return image;
}

// A lone pixel is one byte holding the gray shifted right by one: 100 becomes 0x32. A longer run
// sets the top bit and appends its length, whose leading bits tell how many bytes it takes: 3 is
// 03, 200 is 80 C8, 20000 (0x4E20) is C0 4E 20, and the blank 1440x2560 image of 3686400
// (0x384000) pixels is E0 38 40 00.
TEST(CtbRunLength, CodesRunsByLength) {
    struct Case {
        GrayImage image;
        Bytes bytes;
    } cases[] = {
        {Row({{200, 255}}), {0xFF, 0x80, 0xC8}},
        {Row({{1, 100}}), {0x32}},
        {Row({{3, 0}}), {0x80, 0x03}},
        {GrayImage(1440, 2560), {0x80, 0xE0, 0x38, 0x40, 0x00}},
        {Row({{20000, 2}, {1, 0}}), {0x81, 0xC0, 0x4E, 0x20, 0x00}},
    };
    for (const auto& c : cases) {
        ctb::EncodedLayer encoded = ctb::EncodeLayer(c.image);
        EXPECT_EQ(encoded.data, c.bytes);
        // Only the pixel count is compared here, since coding drops the lowest gray bit and the
        // values need not come back unchanged.
        EXPECT_EQ(ctb::DecodeLayer(encoded.data, c.image.width, c.image.height).pixels.size(), c.image.pixels.size());
    }
    // Gray keeps 7 bits: 1 reads as 0, 2 as 3, 255 as 255.
    auto back = ctb::DecodeLayer(ctb::EncodeLayer(Row({{1, 1}, {1, 2}, {1, 255}})).data, 3, 1);
    EXPECT_EQ(back.pixels, (Bytes{0, 3, 255}));
}

// The three streams fail in different ways: 0xF0 starts none of the length forms, 0xC0 announces
// two more bytes but only one follows, and 0x0B asks for 11 pixels in a 10-pixel image.
TEST(CtbRunLength, RefusesDamagedStreams) {
    struct Case {
        Bytes bytes;
        std::string error;
    } cases[] = {
        {{0x80, 0xF0, 0, 0, 0}, "corrupted RLE data"},
        {{0x80, 0xC0, 0x01}, "stream ends inside a run length"},
        {{0xFF, 0x0B}, "passes the image end"},
    };
    for (const auto& c : cases) {
        EXPECT_NE(ErrorOf([&] { ctb::DecodeLayer(c.bytes, 10, 1); }).find(c.error), std::string::npos) << c.error;
    }
}

// Running out of data between runs is not an error, unlike ending inside a run length. Here 5
// pixels are written and the other 5 keep their zero.
TEST(CtbRunLength, StreamEndingEarlyLeavesTheRestBlack) {
    auto image = ctb::DecodeLayer(Bytes{0xFF, 0x05}, 10, 1);
    EXPECT_EQ(image.pixels, (Bytes{255, 255, 255, 255, 255, 0, 0, 0, 0, 0}));
}

// The same call both ciphers and deciphers, so the writer and the reader must pass the same seed
// and layer index. Seed 0 means no cipher at all and has to leave the data unchanged.
TEST(CtbCipher, IsItsOwnInverseAndLeavesSeedZeroAlone) {
    Bytes plain(37);
    for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<std::uint8_t>(i * 11);
    Bytes bytes = plain;
    ctb::CipherLayer(0, 3, bytes);
    EXPECT_EQ(bytes, plain);
    ctb::CipherLayer(0x1234, 3, bytes);
    EXPECT_NE(bytes, plain);
    Bytes other = plain;
    ctb::CipherLayer(0x1234, 4, other);
    EXPECT_NE(other, bytes);  // the key depends on the layer
    ctb::CipherLayer(0x1234, 3, bytes);
    EXPECT_EQ(bytes, plain);
}

using testing::At;

// Checks the file record by record at the offsets it states itself, for both supported versions.
// Without previews the 112-byte header is followed at once by the parameter record, hence
// ParamOffset 112.
TEST(CtbFile, LaysOutVersionsAsPrintersExpect) {
    SyntheticPrint print;
    for (int version : {2, 3}) {
        SCOPED_TRACE(version);
        const std::string file = EncodeTo(print, "a.ctb", {"--version", std::to_string(version)});
        auto header = At<ctb::Header>(file, 0);
        EXPECT_EQ(header.Version, static_cast<std::uint32_t>(version));
        // No seed option was given, so the writer must supply a nonzero one itself; zero would
        // mean plain layers.
        EXPECT_NE(header.EncryptionSeed, 0u);
        // No previews: neither takes room and the parameter record follows the header.
        EXPECT_EQ(header.PreviewHigh, 0u);
        EXPECT_EQ(header.PreviewLow, 0u);
        EXPECT_EQ(header.ParamOffset, 112u);
        auto slicer = At<ctb::SlicerRecord>(file, header.SlicerOffset);
        EXPECT_EQ(slicer.EncryptionMode, version == 3 ? 0x2000000Fu : 7u);
        EXPECT_EQ(file.substr(slicer.MachineOffset, slicer.MachineSize), "Test Machine");
        std::set<std::uint32_t> offsets;
        for (std::uint32_t i = 0; i < header.LayerCount; ++i) {
            auto record = At<ctb::LayerRecord>(file, header.LayerDefs + i * sizeof(ctb::LayerRecord));
            offsets.insert(record.ImageOffset);
            EXPECT_EQ(record.InfoSize, version == 3 ? 84u : 0u);
            if (version == 3) {
                // In version 3 an 84-byte ImageInfo sits directly before the image data, so it is
                // found by stepping back from ImageOffset. Its TotalSize covers both parts: a
                // 1000-byte image gives 1084.
                auto info = At<ctb::ImageInfo>(file, record.ImageOffset - 84);
                EXPECT_EQ(info.TotalSize, 84 + record.ImageLength);
                // The record repeated inside ImageInfo must equal the table entry byte for byte,
                // so a change to how one is filled has to reach the other.
                EXPECT_EQ(std::memcmp(&info.Layer, &record, sizeof(record)), 0);
            }
        }
        EXPECT_EQ(offsets.size(), header.LayerCount);  // identical layers 3 and 4 are stored apart
        auto r3 = At<ctb::LayerRecord>(file, header.LayerDefs + 3 * sizeof(ctb::LayerRecord));
        auto r4 = At<ctb::LayerRecord>(file, header.LayerDefs + 4 * sizeof(ctb::LayerRecord));
        // The same picture gives different bytes because the layer index enters the cipher key. If
        // both records pointed to one copy, one of the layers would be deciphered with the wrong
        // key.
        EXPECT_NE(file.substr(r3.ImageOffset, r3.ImageLength), file.substr(r4.ImageOffset, r4.ImageLength));
    }
    EXPECT_EQ(ErrorOf([&] { EncodeTo(print, "a.ctb", {"-v", "4"}); }), "unsupported version 4");
}

// An output that only appends, as a pipe is: it cannot go back to the records before the layers.
struct AppendOnlyBuffer : std::streambuf {
    std::string bytes;
    // With no put area set up, single characters arrive here. The seek functions are not
    // overridden, and std::streambuf's defaults report failure, which is what makes the output
    // append-only.
    int_type overflow(int_type c) override {
        if (!traits_type::eq_int_type(c, traits_type::eof())) bytes.push_back(traits_type::to_char_type(c));
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        bytes.append(s, static_cast<size_t>(n));
        return n;
    }
};

// The picture of one layer of a 40-layer SyntheticPrint as a print of its own.
class OneLayerOf : public SyntheticPrint {
  public:
    explicit OneLayerOf(int layer) : SyntheticPrint(64, 48, 1), layer_(layer) {}
    // Ignores the requested index and always draws the chosen layer, so layer 0 of this print
    // carries the picture that layer has in the larger one.
    GrayImage LayerImage(int) const override { return SyntheticPrint::LayerImage(layer_); }

  private:
    int layer_;
};

// Encodes once to an ordinary string and once to the append-only stream, and expects the same
// bytes. The fixed seeds keep the cipher key equal between the two runs.
TEST(LayerByLayerWriters, GiveTheSameFileOnAnyOutputWithEachLayerInPlace) {
    // Enough layers that the workers finish them out of order.
    SyntheticPrint print(64, 48, 40);
    print.AddPreviews();
    // The ".fdg" header holds the minute it was written; everything after it must be equal.
    // The binary formats whose records before the layers say where each layer lies. Anti-aliased
    // ".cbddlp" files keep one block per level and share repeated blocks.
    using Case = std::tuple<const char*, std::vector<std::string>, size_t>;
    for (const auto& [name, options, skip] :
         {Case{"a.ctb", {"--version", "2", "--encryption-seed", "1234"}, 0},
          Case{"a.ctb", {"--version", "3", "--encryption-seed", "1234"}, 0},
          Case{"a.fdg", {"--version", "3", "--encryption-seed", "1234"}, sizeof(fdg::Header)},
          Case{"a.cbddlp", {"--anti-alias", "4"}, 0}, Case{"a.photon", {}, 0}, Case{"a.pws", {"--anti-alias", "4"}, 0},
          Case{"a.pw0", {}, 0}}) {
        SCOPED_TRACE(std::string(name) + " " + (options.empty() ? "" : options[1]));
        const std::string seekable = EncodeTo(print, name, options);
        AppendOnlyBuffer buffer;
        std::ostream pipe(&buffer);
        NewFormat(name, options).formatter().Encode(pipe, print);
        // Sizes are asserted first because substr throws when skip lies beyond the end of a
        // string.
        ASSERT_EQ(buffer.bytes.size(), seekable.size());
        EXPECT_TRUE(buffer.bytes.substr(skip) == seekable.substr(skip));
        auto read = DecodeAs(name, seekable);
        ASSERT_EQ(read->Size().Layers, 40);
        // Each layer in its place: as the format keeps that picture (in fewer gray levels) in a
        // print of that layer alone.
        for (int i = 0; i < 40; ++i) {
            OneLayerOf alone(i);
            // Both sides pass through the same encoder and decoder, so the loss of gray levels
            // cancels out and a difference points to a misplaced or mixed-up layer.
            EXPECT_EQ(read->LayerImage(i).pixels, DecodeAs(name, EncodeTo(alone, name, options))->LayerImage(0).pixels)
                << i;
            EXPECT_FLOAT_EQ(read->LayerZ(i), print.LayerZ(i)) << i;
        }
    }
}

// Turns a ciphered file into a plain one by ciphering its streams a second time in place, then
// clearing the seed. The seed and indices must be those used in writing, or the streams would stay
// scrambled.
TEST(CtbFile, ReadsPlainLayersWhenSeedIsZero) {
    SyntheticPrint print;
    std::string file = EncodeTo(print, "a.ctb", {"-e", "99"});
    auto header = At<ctb::Header>(file, 0);
    for (std::uint32_t i = 0; i < header.LayerCount; ++i) {
        auto record = At<ctb::LayerRecord>(file, header.LayerDefs + i * sizeof(ctb::LayerRecord));
        ctb::CipherLayer(
            99, i, std::span(reinterpret_cast<std::uint8_t*>(file.data()) + record.ImageOffset, record.ImageLength));
    }
    header.EncryptionSeed = 0;
    std::memcpy(file.data(), &header, sizeof(header));
    auto back = DecodeAs("a.ctb", file);
    // The expected picture also goes through the codec, since the file keeps only 7 bits of gray.
    EXPECT_EQ(back->LayerImage(2).pixels, ctb::DecodeLayer(ctb::EncodeLayer(print.LayerImage(2)).data, 64, 48).pixels);
}

TEST(CtbFile, RefusesMalformedFiles) {
    SyntheticPrint print;
    const std::string good = EncodeTo(print, "a.ctb");
    const auto header = At<ctb::Header>(good, 0);
    // Returns a copy of the good file with one 32-bit field overwritten, so the cases do not
    // affect one another.
    auto patched = [&](size_t offset, std::uint32_t value) {
        std::string f = good;
        std::memcpy(f.data() + offset, &value, sizeof(value));
        return f;
    };
    const size_t layer0 = header.LayerDefs;
    struct Case {
        std::string file;
        std::string error;
    } cases[] = {
        {good.substr(0, 100), "ctb: header: 112 bytes at offset 0 are outside the file"},
        {patched(0, 0x12345678), "Unknown header magic: 0x12345678"},
        {patched(offsetof(ctb::Header, LayerCount), 1u << 30), "ctb: layer records"},
        {patched(offsetof(ctb::Header, SlicerOffset), 0xFFFFFF00u), "ctb: slicer record"},
        {patched(layer0 + offsetof(ctb::LayerRecord, ImageLength), 1u << 31), "ctb: layer image"},
        {patched(offsetof(ctb::Header, ResolutionX), 1u << 24), "ctb: resolution"},
    };
    // ErrorOf gives an empty string when nothing is thrown, so a file that is wrongly accepted
    // fails the search too. The count of 2^30 records also makes a table size that does not fit in
    // 32 bits.
    for (const auto& c : cases) {
        EXPECT_NE(ErrorOf([&] { DecodeAs("a.ctb", c.file); }).find(c.error), std::string::npos) << c.error;
    }
    // A layer stream cut short still decodes: the pixels it does not reach stay black.
    auto shortLayer = patched(layer0 + offsetof(ctb::LayerRecord, ImageLength), 1);
    auto print2 = DecodeAs("a.ctb", shortLayer);
    auto image = print2->LayerImage(0);
    EXPECT_EQ(image.pixels.back(), 0);
}

}  // namespace
}  // namespace stiltwork::printfile
