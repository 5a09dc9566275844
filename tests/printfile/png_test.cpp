// Layer PNGs read back exactly: unfiltered gray pictures split over many IDAT chunks, rows
// with other filters, and damaged streams that must still be refused.
#include "printfile/png.hpp"

#include "printfile/ctb/ctb_rle.hpp"
#include "printfile/goo/goo_rle.hpp"

#include "synthetic_print.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

namespace stiltwork::printfile {
namespace {

using testing::ErrorOf;

void PutChunk(Bytes& out, const char* type, const Bytes& data) {
    const std::uint32_t n = static_cast<std::uint32_t>(data.size());
    out.insert(out.end(), {std::uint8_t(n >> 24), std::uint8_t(n >> 16), std::uint8_t(n >> 8), std::uint8_t(n)});
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    const uLong crc = crc32(0, out.data() + start, static_cast<uInt>(out.size() - start));
    out.insert(out.end(),
               {std::uint8_t(crc >> 24), std::uint8_t(crc >> 16), std::uint8_t(crc >> 8), std::uint8_t(crc)});
}

// A 2 x 2 PNG of 8-bit channels from its filtered rows (filter byte first); colour type 0 is
// gray, 2 RGB.
Bytes SmallPng(const Bytes& filteredRows, std::uint8_t colourType = 0) {
    Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    PutChunk(out, "IHDR", {0, 0, 0, 2, 0, 0, 0, 2, 8, colourType, 0, 0, 0});
    uLongf size = compressBound(static_cast<uLong>(filteredRows.size()));
    Bytes packed(size);
    compress(packed.data(), &size, filteredRows.data(), static_cast<uLong>(filteredRows.size()));
    packed.resize(size);
    PutChunk(out, "IDAT", packed);
    PutChunk(out, "IEND", {});
    return out;
}

TEST(LayerPng, UnfilteredGrayOverManyChunksReadsBackExactly) {
    // Noise does not compress: the stream spans several 32 KiB IDAT chunks.
    GrayImage image(400, 300);
    std::uint32_t state = 12345;
    for (auto& p : image.pixels) p = static_cast<std::uint8_t>((state = state * 1103515245 + 12345) >> 24);
    const Bytes png = EncodePng(image);
    ASSERT_GT(png.size(), 3u * 32 * 1024);
    const GrayImage back = DecodePngGray(png);
    EXPECT_EQ(back.width, 400);
    EXPECT_EQ(back.height, 300);
    EXPECT_EQ(back.pixels, image.pixels);

    const GrayImage layer = testing::PatternLayer(1440, 2560, 3);
    EXPECT_EQ(DecodePngGray(EncodePng(layer)).pixels, layer.pixels);

    // Colour layers become gray pixel by pixel, alpha ignored.
    const RgbaImage colour = testing::PatternPreview(300, 200);
    const GrayImage gray = DecodePngGray(EncodePng(colour));
    ASSERT_EQ(gray.pixels.size(), 300u * 200);
    for (int i : {0, 150 * 300 + 7, 300 * 200 - 1}) {
        const std::uint8_t* p = colour.pixels.data() + 4 * i;
        EXPECT_EQ(gray.pixels[i], GrayOf(p[0], p[1], p[2])) << i;
    }
    const Bytes rgb = {0, 255, 255, 255, 0, 0, 0, 0, 255, 0, 0, 0, 0, 255};
    EXPECT_EQ(DecodePngGray(SmallPng(rgb, 2)).pixels, (Bytes{255, 0, GrayOf(255, 0, 0), GrayOf(0, 0, 255)}));
}

TEST(LayerPng, FilteredRowsAndDamagedStreams) {
    // Row 0 with the Sub filter (10, +5), row 1 unfiltered.
    EXPECT_EQ(DecodePngGray(SmallPng({1, 10, 5, 0, 7, 8})).pixels, (Bytes{10, 15, 7, 8}));
    EXPECT_EQ(DecodePngGray(SmallPng({0, 1, 2, 0, 3, 4})).pixels, (Bytes{1, 2, 3, 4}));

    // A stream that stops early or holds too few rows is refused, not read as a black layer.
    Bytes cut = EncodePng(testing::PatternLayer(64, 48, 1));
    cut.resize(cut.size() - 40);
    EXPECT_NE(ErrorOf([&] { DecodePngGray(cut); }).rfind("png: ", 0), std::string::npos);
    EXPECT_NE(ErrorOf([&] { DecodePngGray(SmallPng({0, 1, 2})); }).rfind("png: ", 0), std::string::npos);
}

// A layer drawn in memory says which box it lit; the encoders count the blank around it
// without reading it. Their streams must be byte for byte those of a walk over every pixel, for
// boxes inside the picture, at its edges, of one row or column, and empty.
TEST(LitBox, EncodersGiveTheSameBytesAsOverEveryPixel) {
    GrayImage image(37, 23);
    const PixelBox lit = {5, 4, 30, 19};
    for (int y = lit.y0; y < lit.y1; ++y)
        for (int x = lit.x0; x < lit.x1; ++x)
            image.pixels[size_t(y) * 37 + x] = std::uint8_t((x * 7 + y * 3) % 5 == 0 ? 0 : (x + y) % 3 ? 255 : 128);
    const Bytes png = EncodePng(image);
    const auto ctb = ctb::EncodeLayer(image);
    const auto goo = goo::EncodeLayer(image);
    struct Case {
        const char* what;
        PixelBox box;
    } cases[] = {
        {"the painted box", lit},
        {"a wider box", {0, 2, 37, 21}},
        {"the whole picture", {0, 0, 37, 23}},
        {"past the edges", {-5, -5, 90, 90}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        GrayImage hinted = image;
        hinted.lit = c.box;
        EXPECT_EQ(EncodePng(hinted), png);
        const auto coded = ctb::EncodeLayer(hinted);
        EXPECT_EQ(coded.data, ctb.data);
        EXPECT_EQ(coded.litPixels, ctb.litPixels);
        EXPECT_EQ(goo::EncodeLayer(hinted).data, goo.data);
    }
    // A blank picture with an empty box, or a box of one column.
    GrayImage blank(37, 23);
    for (PixelBox box : {PixelBox{0, 0, 0, 0}, PixelBox{10, 3, 10, 9}, PixelBox{36, 22, 37, 23}}) {
        GrayImage hinted = blank;
        hinted.lit = box;
        EXPECT_EQ(EncodePng(hinted), EncodePng(blank));
        EXPECT_EQ(ctb::EncodeLayer(hinted).data, ctb::EncodeLayer(blank).data);
    }
}

// A layer may also say which stretches of each row its painter wrote to; the run coder reads
// only those. On a picture wider than one word of marks (and not a whole number of stretches
// wide), its stream is the one of a walk over every pixel, whether the marks are exact, wider
// than the paint, cut by the box, or of the wrong size (then they are not used).
TEST(LitStretches, RunCoderGivesTheSameBytesAsOverEveryPixel) {
    constexpr int kWidth = 4200, kHeight = 7, kStretch = GrayImage::kStretch;
    const int words = GrayImage::StretchWords(kWidth);
    ASSERT_EQ(words, 2);
    GrayImage image(kWidth, kHeight);
    // Spans across a stretch edge, across the marks' word edge (stretch 63 to 64), and in the
    // first and the last, partial stretch of a row.
    const struct {
        int y, x0, x1;
        std::uint8_t value;
    } spans[] = {{1, 100, 200, 255}, {1, 4030, 4150, 128}, {3, 10, 64, 255}, {4, 4190, 4195, 255}, {6, 2000, 2001, 7}};
    std::vector<std::uint64_t> exact(size_t(kHeight) * words, 0);
    for (const auto& s : spans) {
        for (int x = s.x0; x < s.x1; ++x) {
            image.pixels[size_t(s.y) * kWidth + x] = x % 9 == 0 ? 0 : s.value;
            exact[size_t(s.y) * words + x / kStretch / 64] |= 1ull << (x / kStretch % 64);
        }
    }
    const auto whole = ctb::EncodeLayer(image);
    const auto wholeGoo = goo::EncodeLayer(image);
    const Bytes wholePng = EncodePng(image);
    std::vector<std::uint64_t> wider = exact;
    wider[0] |= 0xF0;  // blank stretches marked as well
    wider[size_t(5) * words + 1] = ~0ull;
    struct Case {
        const char* what;
        PixelBox box;
        std::vector<std::uint64_t> marks;
    } cases[] = {
        {"exact marks", {0, 0, kWidth, kHeight}, exact},
        {"marks wider than the paint", {0, 0, kWidth, kHeight}, wider},
        {"a box cutting marked stretches", {5, 1, 4196, 7}, wider},
        {"marks of another size", {0, 0, kWidth, kHeight}, std::vector<std::uint64_t>(3, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        GrayImage hinted = image;
        hinted.lit = c.box;
        hinted.litStretches = c.marks;
        const auto coded = ctb::EncodeLayer(hinted);
        EXPECT_EQ(coded.data, whole.data);
        EXPECT_EQ(coded.litPixels, whole.litPixels);
        const auto gooCoded = goo::EncodeLayer(hinted);
        EXPECT_EQ(gooCoded.data, wholeGoo.data);
        EXPECT_EQ(gooCoded.litPixels, wholeGoo.litPixels);
        EXPECT_EQ(EncodePng(hinted), wholePng);
    }
    // Nothing marked: the picture is blank.
    GrayImage blank(kWidth, kHeight);
    GrayImage hinted = blank;
    hinted.lit = PixelBox{0, 0, kWidth, kHeight};
    hinted.litStretches.assign(size_t(kHeight) * words, 0);
    EXPECT_EQ(ctb::EncodeLayer(hinted).data, ctb::EncodeLayer(blank).data);
    EXPECT_EQ(goo::EncodeLayer(hinted).data, goo::EncodeLayer(blank).data);
    EXPECT_EQ(EncodePng(hinted), EncodePng(blank));
}

}  // namespace
}  // namespace stiltwork::printfile
