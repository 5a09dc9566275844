// GOO files: the chunk code byte by byte against examples written from the format's description,
// the header's fields where the printer reads them, strict reading of damaged files, and the
// vendor CTB fixture through GOO and back.
#include "synthetic_print.hpp"

#include "printfile/goo/goo_records.hpp"
#include "printfile/goo/goo_rle.hpp"

#include <gtest/gtest.h>

#include <utility>

namespace stiltwork::printfile {
namespace {

using testing::DecodeAs;
using testing::EncodeTo;
using testing::ErrorOf;
using testing::SyntheticPrint;

// An image of the given runs (value, length) in pixel order, width pixels a row.
GrayImage Runs(std::initializer_list<std::pair<std::uint8_t, std::uint32_t>> runs, int width = 0) {
    // The runs are laid out flat and only then cut into rows, so a run may cross a row end. Width
    // 0 puts everything in one row. The list must hold at least one pixel, because the count then
    // becomes a divisor, and a given width must divide the count: 14 pixels at width 7 give height
    // 2.
    std::vector<std::uint8_t> pixels;
    for (auto [value, n] : runs) pixels.insert(pixels.end(), n, value);
    const int w = width > 0 ? width : static_cast<int>(pixels.size());
    GrayImage image(w, static_cast<int>(pixels.size()) / w);
    // Replaces the pixels made by the constructor. The move must come after the height is worked
    // out, since that reads the size of the same vector.
    image.pixels = std::move(pixels);
    return image;
}

// A picture and the exact bytes it must become. Since the encoder's output is compared byte for
// byte, a case also fixes which of several possible codings the encoder has to pick.
struct ChunkCase {
    const char* what;
    GrayImage image;
    Bytes data;  // as the layer block holds it: 0x55, the chunks, the checksum
};

// Written by hand from the format's description; the checksums are summed by hand.
std::vector<ChunkCase> ChunkCases() {
    // The top two bits of a chunk's first byte give its kind: 00 black, 01 grey with the value in
    // the next byte, 10 a difference, 11 white. In a run the next two bits count the extra length
    // bytes; the low nibble holds the lowest four bits of the length and the extra bytes the rest,
    // high byte first. So 0x1234 black pixels are 0x24 0x01 0x23. The checksum inverts the low
    // byte of the sum after 0x55: 0x24 + 0x01 + 0x23 = 0x48 gives 0xB7.
    return {
        {"black, 4-bit length", Runs({{0x00, 5}}), {0x55, 0x05, 0xFA}},
        {"black, one length byte", Runs({{0x00, 16}}), {0x55, 0x10, 0x01, 0xEE}},
        {"black, two length bytes", Runs({{0x00, 0x1234}}), {0x55, 0x24, 0x01, 0x23, 0xB7}},
        {"black, three length bytes", Runs({{0x00, 0x123456}}), {0x55, 0x36, 0x01, 0x23, 0x45, 0x60}},
        {"white, 4-bit length", Runs({{0xFF, 3}}), {0x55, 0xC3, 0x3C}},
        {"white, one length byte", Runs({{0xFF, 31}}), {0x55, 0xDF, 0x01, 0x1F}},
        {"white, two length bytes", Runs({{0xFF, 0x1000}}), {0x55, 0xE0, 0x01, 0x00, 0x1E}},
        {"grey, 4-bit length", Runs({{0x80, 7}}), {0x55, 0x47, 0x80, 0x38}},
        {"grey, one length byte", Runs({{0x80, 20}}), {0x55, 0x54, 0x80, 0x01, 0x2A}},
        {"grey, two length bytes", Runs({{0xAA, 0x1234}}), {0x55, 0x64, 0xAA, 0x01, 0x23, 0xCD}},
        {"grey, three length bytes", Runs({{0xAA, 0x123456}}), {0x55, 0x76, 0xAA, 0x01, 0x23, 0x45, 0x76}},
        // +1 once, +2 for 255 pixels, -1 once, -3 for 3 pixels.
        {"differences of every form",
         Runs({{0x80, 20}, {0x81, 1}, {0x83, 255}, {0x82, 1}, {0x7F, 3}}),
         {0x55, 0x54, 0x80, 0x01, 0x81, 0x92, 0xFF, 0xA1, 0xB3, 0x03, 0xC1}},
        // An anti-aliased edge over two rows: greys up from black by differences, white as a run.
        {"an edge, rows joined",
         Runs({{0x00, 10}, {0x08, 1}, {0x17, 1}, {0xFF, 2}}, 7),
         {0x55, 0x0A, 0x88, 0x8F, 0xC2, 0x1C}},
        // Too far from the previous pixel, or too long for a difference: grey runs.
        {"grey runs no difference can carry",
         Runs({{0x80, 1}, {0x85, 256}}),
         {0x55, 0x41, 0x80, 0x50, 0x85, 0x10, 0x59}},
    };
}

// In a difference chunk the low nibble is the step, 0x20 makes it negative and 0x10 announces one
// byte with the whole length: 0xB3 0x03 is -3 for 3 pixels. Steps therefore end at 15 and lengths
// at 255, which is why 256 pixels of 0x85 after 0x80 need a grey run although the step is only 5.
TEST(GooChunks, EncodeAndDecodeTheHandWrittenExamples) {
    for (const ChunkCase& c : ChunkCases()) {
        SCOPED_TRACE(c.what);
        const goo::EncodedLayer encoded = goo::EncodeLayer(c.image);
        EXPECT_EQ(encoded.data, c.data);
        // Lit means any value but 0, so a faint grey counts as much as white.
        const auto lit = std::count_if(c.image.pixels.begin(), c.image.pixels.end(), [](auto v) { return v != 0; });
        EXPECT_EQ(encoded.litPixels, static_cast<std::uint64_t>(lit));
        // Decodes the hand-written bytes, not the encoder's output, so a mistake shared by both
        // directions cannot cancel itself out.
        EXPECT_EQ(goo::DecodeLayer(c.data, c.image.width, c.image.height).pixels, c.image.pixels);
    }
}

TEST(GooChunks, DecodingRefusesDamagedData) {
    // Where the fault lies in the chunks, the checksum is still right: 0xEF fits the lone 0x10
    // that lacks its length byte. A wrong checksum there could be refused in its place and hide
    // the fault meant.
    struct Damaged {
        Bytes data;
        int width;
        const char* message;
    } cases[] = {
        {{0x54, 0x05, 0xFA}, 5, "starts with 0x54, not 0x55"},
        {{0x55, 0x05, 0xFB}, 5, "bad checksum: the layer data sums to 0xFA, its checksum says 0xFB"},
        {{0x55, 0x10, 0xEF}, 16, "a chunk is cut off"},
        {{0x55, 0x05, 0xFA}, 6, "pixel count: the chunks give 5 pixels, the image has 6"},
        {{0x55, 0x05, 0xFA}, 4, "pixel count: the chunks give more than the 4 pixels"},
        // White, then one pixel of white + 1.
        {{0x55, 0xC1, 0x81, 0xBD}, 2, "a difference of +1 from 255 leaves 0-255"},
        {{0x55}, 1, "no room for its start byte and checksum"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        // The message only has to occur somewhere in the error, so text around it may vary. The
        // streamed second call runs only when the check fails.
        EXPECT_NE(ErrorOf([&] { goo::DecodeLayer(c.data, c.width, 1); }).find(c.message), std::string::npos)
            << ErrorOf([&] { goo::DecodeLayer(c.data, c.width, 1); });
    }
}

// Big-endian numbers of the encoded file.
std::uint32_t U32At(const std::string& file, size_t at) {
    // char may be signed, so each byte passes through uint8_t first; a byte like 0xB7 would
    // otherwise spread its sign over the higher bits. Widening to 32 bits before the shift keeps a
    // high top byte out of the sign bit of int.
    return std::uint32_t(std::uint8_t(file[at])) << 24 | std::uint32_t(std::uint8_t(file[at + 1])) << 16 |
           std::uint32_t(std::uint8_t(file[at + 2])) << 8 | std::uint8_t(file[at + 3]);
}
std::uint16_t U16At(const std::string& file, size_t at) {
    return static_cast<std::uint16_t>(std::uint8_t(file[at]) << 8 | std::uint8_t(file[at + 1]));
}

// Offsets of the header's fields, from the sizes of those before them.
constexpr size_t kSmallPreviewAt = 194;
// A preview is a square of two-byte pixels followed by a two-byte delimiter, so this is 194 +
// 26912 + 2 = 27108.
constexpr size_t kLargePreviewAt = kSmallPreviewAt + 116 * 116 * 2 + 2;
// 27108 + 168200 + 2 = 195310.
constexpr size_t kLayerCountAt = kLargePreviewAt + 290 * 290 * 2 + 2;
constexpr size_t kResolutionAt = kLayerCountAt + 4;
constexpr size_t kAdvancedAt = 195445;
// The four-byte offset stored here and the grey level byte behind it end at 195475, two bytes
// before the first layer block at 195477.
constexpr size_t kContentOffsetAt = 195470;

// A print whose third layer is exposed longer than the header says.
class OneLongLayer : public SyntheticPrint {
  public:
    using SyntheticPrint::SyntheticPrint;
    // Only the layer at index 2 changes. The print's general settings stay as they were, so the
    // file can keep the 12 only in that layer's own block.
    printfile::Exposure LayerExposure(int index) const override {
        printfile::Exposure e = SyntheticPrint::LayerExposure(index);
        if (index == 2) e.LightOnTime = 12;
        return e;
    }
};

TEST(GooFile, HeaderAndLayerBlocksStandWhereThePrinterReadsThem) {
    SyntheticPrint plain;
    const std::string file = EncodeTo(plain, "a.goo");
    EXPECT_EQ(file.substr(0, 4), "V3.0");
    // The explicit length keeps the zero bytes; built from the literal alone, the string would end
    // at the first of them.
    EXPECT_EQ(file.substr(4, 8), std::string("\x07\x00\x00\x00\x44\x4C\x50\x00", 8));
    EXPECT_EQ(file.substr(kLargePreviewAt - 2, 2), "\r\n");
    EXPECT_EQ(file.substr(kLayerCountAt - 2, 2), "\r\n");
    EXPECT_EQ(U32At(file, kLayerCountAt), 5u);
    EXPECT_EQ(U16At(file, kResolutionAt), 64);
    EXPECT_EQ(U16At(file, kResolutionAt + 2), 48);
    EXPECT_EQ(U32At(file, kContentOffsetAt), 195477u);
    EXPECT_EQ(file[kContentOffsetAt + 4], 1) << "grey scale level";
    // Three zero bytes and then the same eight bytes as at offset 4 close the file.
    EXPECT_EQ(file.substr(file.size() - 11), std::string("\x00\x00\x00\x07\x00\x00\x00\x44\x4C\x50\x00", 11));
    // The first layer block: its height, its exposure (a bottom layer) and light power.
    EXPECT_EQ(std::bit_cast<float>(U32At(file, 195477 + 6)), 0.05f);
    // Floats are big-endian as well: U32At puts the bits in order, and bit_cast takes them as a
    // float without converting the number.
    EXPECT_EQ(std::bit_cast<float>(U32At(file, 195477 + 10)), 40.0f);
    EXPECT_EQ(U16At(file, 195477 + 62), 255);
    // The damage test below relies on the same layout: delimiter at 64, four-byte data size at 66,
    // layer data from 70.
    EXPECT_EQ(file.substr(195477 + 64, 2), "\r\n");
    EXPECT_EQ(std::uint8_t(file[195477 + 70]), 0x55);

    // Layers that follow the header's bottom and normal settings leave them to it; one that
    // differs has the printer use every layer's own.
    EXPECT_EQ(file[kAdvancedAt], 0);
    OneLongLayer differing;
    const std::string advanced = EncodeTo(differing, "a.goo");
    EXPECT_EQ(advanced[kAdvancedAt], 1);
    // The casts give both pairs one type, which the braced list needs. With the flag at 0 or 1,
    // each layer must read back with its own time, 12 at index 2 of the second file.
    for (const auto& [bytes, source] : {std::pair{file, static_cast<const Printable*>(&plain)},
                                        std::pair{advanced, static_cast<const Printable*>(&differing)}}) {
        auto back = DecodeAs("a.goo", bytes);
        for (int i = 0; i < 5; ++i) {
            SCOPED_TRACE(i);
            EXPECT_FLOAT_EQ(back->LayerExposure(i).LightOnTime, source->LayerExposure(i).LightOnTime);
            EXPECT_EQ(back->LayerImage(i).pixels, source->LayerImage(i).pixels);
        }
    }
}

TEST(GooFile, PreviewsAreSquaresOfRgb565WithThePictureFitted) {
    SyntheticPrint print;
    RgbaImage red(40, 20), blue(64, 64);
    // Steps of four visit one RGBA pixel at a time, setting red and alpha here, blue and alpha in
    // the next loop.
    for (size_t i = 0; i < red.pixels.size(); i += 4) red.pixels[i] = red.pixels[i + 3] = 255;
    for (size_t i = 0; i < blue.pixels.size(); i += 4) blue.pixels[i + 2] = blue.pixels[i + 3] = 255;
    print.Props().Preview[PreviewTiny] = red;
    print.Props().Preview[PreviewHuge] = blue;
    const std::string file = EncodeTo(print, "a.goo");
    // Byte offset of pixel (58, 58) in the small square. The 40 x 20 picture scales by 2.9 to 116
    // x 58, leaving 29 blank rows above and below, so the centre is red while the first pixel is
    // black.
    const size_t centre = (58 * 116 + 58) * 2;
    EXPECT_EQ(U16At(file, kSmallPreviewAt + centre), 0xF800) << "red in the top 5 bits";
    EXPECT_EQ(U16At(file, kSmallPreviewAt), 0) << "the wide picture leaves black above it";
    EXPECT_EQ(U16At(file, kLargePreviewAt), 0x001F) << "blue in the low 5 bits, filling the square";

    auto back = DecodeAs("a.goo", file);
    auto small = back->Preview(PreviewTiny), large = back->Preview(PreviewHuge);
    ASSERT_TRUE(small && large);
    // The reader returns the stored square; the picture's own 40 x 20 is not recovered.
    EXPECT_EQ(small->width, 116);
    EXPECT_EQ(small->height, 116);
    EXPECT_EQ(large->width, 290);
    EXPECT_EQ(large->height, 290);
    const std::uint8_t* c = small->At(58, 58);
    // Red is stored as 31 in five bits and must widen to 255, not merely shift up to 248.
    EXPECT_EQ(std::vector<int>(c, c + 4), (std::vector<int>{255, 0, 0, 255}));
    c = large->At(10, 10);
    EXPECT_EQ(std::vector<int>(c, c + 4), (std::vector<int>{0, 0, 255, 255}));
}

TEST(GooFile, ReadingRefusesDamagedFiles) {
    SyntheticPrint print;
    const std::string good = EncodeTo(print, "a.goo");
    // A constant set from a literal, so the lambdas below can use it without a capture. afterImage
    // is known only at run time, so the lambdas that use it capture by reference.
    const size_t block = 195477;
    const size_t dataSize = U32At(good, block + 66);
    // First byte of the delimiter behind the layer data; the byte before it is the layer's
    // checksum.
    const size_t afterImage = block + 70 + dataSize;
    // whenLayerIsRead separates two stages: the file's structure is checked on opening, a layer's
    // chunks only when its image is asked for. The messages count layers from 1, so index 0 is
    // reported as layer 1.
    struct Damage {
        const char* what;
        std::function<void(std::string&)> change;
        const char* message;
        bool whenLayerIsRead;
    } cases[] = {
        {"magic", [](std::string& f) { f[5] = 1; }, "goo: bad magic 07 01 00 00 44 4C 50 00", false},
        {"delimiter after the small preview", [](std::string& f) { f[kLargePreviewAt - 1] = 0; },
         "missing delimiter after the small preview", false},
        {"delimiter before a layer image", [](std::string& f) { f[block + 64] = ' '; },
         "goo: layer 1: goo: missing delimiter before the layer image", false},
        {"delimiter after a layer image", [&](std::string& f) { f[afterImage] = 0; },
         "goo: layer 1: missing delimiter after the layer image", false},
        {"ending", [](std::string& f) { f.back() = 1; }, "does not close with the GOO ending", false},
        {"cut short", [](std::string& f) { f.resize(f.size() - 100); }, "outside the file", false},
        {"layer count", [](std::string& f) { f[kLayerCountAt] = 0x7F; }, "layers cannot fit in a file", false},
        {"checksum", [&](std::string& f) { f[afterImage - 1] ^= 0x40; }, "goo: layer 1: bad checksum", true},
        {"pixel count", [](std::string& f) { f[kResolutionAt + 1] = 65; }, "goo: layer 1: pixel count", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case damages a fresh copy, so faults do not add up.
        std::string file = good;
        c.change(file);
        const std::string error = ErrorOf([&] {
            auto back = DecodeAs("a.goo", file);
            // With the width patched to 65 the image has 65 x 48 = 3120 pixels while the chunks
            // still give 3072, which shows only here.
            if (c.whenLayerIsRead) back->LayerImage(0);
        });
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
}

// The vendor fixture into GOO and back into CTB: every layer's pixels stay as they were.
TEST(GooFile, VendorCtbConvertsToGooAndBackPixelEqual) {
    const std::string stairs = (stiltwork::testing::FixturesDir() / "stairs.ctb").string();
    stiltwork::testing::TempDir dir;
    const std::string goo = (dir / "stairs.goo").string(), ctb = (dir / "stairs.ctb").string();
    ConvertChain({stairs, goo});
    // Reads the file the first step wrote, so the final CTB can hold only what GOO carried over.
    ConvertChain({goo, ctb});
    auto source = NewFormat(stairs, {}).Printable();
    auto viaGoo = NewFormat(goo, {}).Printable();
    auto back = NewFormat(ctb, {}).Printable();
    // The layer counts are asserted because the loop below asks for layers 0 to 399 and must not
    // run on a shorter print.
    ASSERT_EQ(viaGoo->Size().Layers, 400);
    ASSERT_EQ(back->Size().Layers, 400);
    EXPECT_EQ(viaGoo->Size().X, 1440);
    EXPECT_EQ(viaGoo->Size().Y, 2560);
    EXPECT_EQ(viaGoo->Metadata("Machine"), source->Metadata("Machine"));
    for (int i = 0; i < 400; ++i) {
        const GrayImage want = source->LayerImage(i);
        ASSERT_EQ(viaGoo->LayerImage(i).pixels, want.pixels) << "layer " << i;
        ASSERT_EQ(back->LayerImage(i).pixels, want.pixels) << "layer " << i;
        // Heights and times are compared with a tolerance of a few float steps, whereas the pixels
        // must match exactly.
        EXPECT_FLOAT_EQ(back->LayerZ(i), source->LayerZ(i));
        EXPECT_FLOAT_EQ(back->LayerExposure(i).LightOnTime, source->LayerExposure(i).LightOnTime);
    }
}

}  // namespace
}  // namespace stiltwork::printfile
