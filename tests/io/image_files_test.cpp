// Layer image files: what lands on disk, and that other PNG readers (libspng here) accept it.
#include <gtest/gtest.h>
#include <spng.h>
#include <zlib.h>

#include <filesystem>
#include <random>

#include "core/error.hpp"
#include "core/log.hpp"
#include "io/image/byte_sink.hpp"
#include "io/image/layer_files.hpp"
#include "io/image/png_decode.hpp"
#include "io/image/png_encode.hpp"
#include "support/paths.hpp"

namespace stiltwork::io {
namespace {

namespace fs = std::filesystem;
using stiltwork::testing::ReadFile;
using stiltwork::testing::TempDir;

// One chunk without its length and CRC fields: the four-letter type and the bare data.
struct Chunk {
    std::string type;
    std::string data;
};

// Splits a PNG file into its chunks, checking every CRC on the way.
std::vector<Chunk> Chunks(const std::string& png) {
    std::vector<Chunk> out;
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    // A chunk is 4 length bytes, 4 type bytes, the data and 4 CRC bytes, so 12 bytes is the
    // smallest one, and a shorter tail ends the loop.
    for (std::size_t p = 8; p + 12 <= png.size();) {
        // Reads a big-endian 32-bit number. Each char passes through uint8_t first, because a
        // signed char above 0x7F would otherwise fill the upper bits with ones.
        auto u = [&](std::size_t i) {
            return std::uint32_t(std::uint8_t(png[i])) << 24 | std::uint8_t(png[i + 1]) << 16 |
                   std::uint8_t(png[i + 2]) << 8 | std::uint8_t(png[i + 3]);
        };
        std::uint32_t len = u(p);
        Chunk c{png.substr(p + 4, 4), png.substr(p + 8, len)};
        // The CRC covers the type and the data but not the length, so this span starts at the type
        // and is 4 + len long.
        const std::string typed = png.substr(p + 4, 4 + len);
        EXPECT_EQ(u(p + 8 + len), crc32(0, reinterpret_cast<const Bytef*>(typed.data()), typed.size())) << c.type;
        out.push_back(c);
        // An IHDR with its 13 data bytes moves p from 8 to 8 + 12 + 13 = 33, where the next
        // chunk's length begins.
        p += 12 + len;
    }
    return out;
}

// Decodes with libspng directly: the file must stand on its own, not just round-trip through
// the program's decoder.
struct Spng {
    spng_ihdr ihdr{};
    std::vector<std::uint8_t> pix;
    // SPNG_FMT_PNG keeps the colour type and depth the file itself uses, so for 8-bit images pix
    // can be compared with the stored samples directly. The checks here are EXPECT because ASSERT
    // cannot return from a constructor; after a failed check the code still reaches spng_ctx_free.
    explicit Spng(const std::string& png, int fmt = SPNG_FMT_PNG) {
        spng_ctx* ctx = spng_ctx_new(0);
        EXPECT_EQ(spng_set_png_buffer(ctx, png.data(), png.size()), 0);
        EXPECT_EQ(spng_get_ihdr(ctx, &ihdr), 0);
        std::size_t size = 0;
        EXPECT_EQ(spng_decoded_image_size(ctx, fmt, &size), 0);
        pix.resize(size);
        EXPECT_EQ(spng_decode_image(ctx, pix.data(), size, fmt, 0), 0);
        spng_ctx_free(ctx);
    }
};

// Fills every byte of Pix from a seeded generator, so a test gets the same picture on each run.
// That includes alpha bytes and palette indices: a caller with a palette must bring the indices
// into range itself.
Image Noise(ColorModel model, int w, int h, unsigned seed) {
    Image img = NewImage(model, {0, 0, w, h});
    std::mt19937 rng(seed);
    for (auto& b : img.Pix) b = std::uint8_t(rng());
    return img;
}

TEST(ImageFiles, GrayLayerIsWrittenThroughTmpAsFastUnfilteredPNG) {
    TempDir dir;
    Image img = NewImage(ColorModel::Gray, {0, 0, 37, 11});
    // The largest value is 36 * 7 + 10 = 262, which wraps to 6, so the ramp reaches both ends of
    // the 8-bit range.
    for (int y = 0; y < 11; ++y)
        for (int x = 0; x < 37; ++x) img.Pix[img.Offset(x, y)] = std::uint8_t(x * 7 + y);
    // The name is given without an extension; SaveLayer has to add ".png".
    SaveLayer((dir / "12").string(), img);
    EXPECT_TRUE(fs::exists(dir / "12.png"));
    EXPECT_FALSE(fs::exists(dir / "12.png.tmp"));
    // Exactly one directory entry: neither the temporary file nor anything else may stay next to
    // the layer.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

    const std::string png = ReadFile(dir / "12.png");
    Spng d(png);
    EXPECT_EQ(d.ihdr.color_type, SPNG_COLOR_TYPE_GRAYSCALE);
    EXPECT_EQ(d.ihdr.bit_depth, 8);
    // Comparing the whole vectors also requires Pix to hold its rows without padding, 37 * 11 =
    // 407 bytes.
    EXPECT_EQ(d.pix, img.Pix);

    std::vector<Chunk> chunks = Chunks(png);
    // Fatal, because front() and back() below need elements; a valid file has at least IHDR, one
    // IDAT and IEND.
    ASSERT_GE(chunks.size(), 3u);
    EXPECT_EQ(chunks.front().type, "IHDR");
    EXPECT_EQ(chunks.back().type, "IEND");
    std::string z;
    // Everything between the first and last chunk must be IDAT, so no optional chunks are written.
    // The data is joined before inflating because the IDATs together form a single zlib stream
    // that may be cut anywhere.
    for (std::size_t i = 1; i + 1 < chunks.size(); ++i) {
        EXPECT_EQ(chunks[i].type, "IDAT");
        z += chunks[i].data;
    }
    // zlib header 78 01: deflate, fastest level.
    EXPECT_EQ(std::uint8_t(z[0]), 0x78);
    EXPECT_EQ(std::uint8_t(z[1]), 0x01);
    // Each inflated row is one filter byte followed by 37 pixels, hence 38 bytes for each of the
    // 11 rows.
    std::vector<std::uint8_t> raw(11 * 38);
    // uncompress reads the buffer's capacity from rawLen and then stores the real length there,
    // which is why it is checked again afterwards.
    uLongf rawLen = raw.size();
    ASSERT_EQ(uncompress(raw.data(), &rawLen, reinterpret_cast<const Bytef*>(z.data()), z.size()), Z_OK);
    ASSERT_EQ(rawLen, raw.size());
    // Filter type 0 means the row's bytes are stored as they are.
    for (int y = 0; y < 11; ++y) EXPECT_EQ(raw[y * 38], 0) << "row " << y << " filtered";
}

// A gray layer that says which rectangle it lit is written without reading the blank around
// it: the file must be byte for byte the one written from every pixel, whatever the rectangle
// (the painted one, one past the image, one of no pixels on a blank layer).
TEST(ImageFiles, ALitRectangleGivesTheSamePng) {
    Image img = NewImage(ColorModel::Gray, {0, 0, 61, 17});
    // The loops paint x 7 to 49 and y 3 to 13, which is Rect{7, 3, 50, 14} because the upper
    // bounds are exclusive. Both values used are nonzero, so no pixel inside counts as blank.
    for (int y = 3; y < 14; ++y)
        for (int x = 7; x < 50; ++x) img.Pix[img.Offset(x, y)] = std::uint8_t((x * y) % 3 ? 255 : 90);
    const std::string whole = LayerString(img);
    // Each rectangle contains the whole painted area: the exact one, the full image, one that
    // needs clipping on all four sides, and one with a blank margin.
    for (Rect lit : {Rect{7, 3, 50, 14}, Rect{0, 0, 61, 17}, Rect{-3, -2, 70, 30}, Rect{5, 1, 55, 16}}) {
        // A fresh copy for each round, so that the reference image never carries a Lit rectangle.
        Image boxed = img;
        boxed.Lit = lit;
        EXPECT_EQ(LayerString(boxed), whole);
    }
    Image blank = NewImage(ColorModel::Gray, {0, 0, 61, 17});
    const std::string empty = LayerString(blank);
    // Minimum and maximum coincide, so the rectangle holds no pixels although it lies inside the
    // image.
    blank.Lit = Rect{10, 10, 10, 10};
    EXPECT_EQ(LayerString(blank), empty);
}

TEST(ImageFiles, LargeLayersAreCutInto32KiBChunks) {
    // Noise hardly compresses: 300 rows of 401 bytes are 120300 bytes, which fills three chunks of
    // 32768 and part of a fourth. A flat picture would shrink too far to test the cutting.
    std::string png = LayerString(Noise(ColorModel::Gray, 400, 300, 1));
    std::vector<Chunk> chunks = Chunks(png);
    std::vector<std::size_t> idat;
    for (const Chunk& c : chunks)
        if (c.type == "IDAT") idat.push_back(c.data.size());
    ASSERT_GE(idat.size(), 4u);
    for (std::size_t i = 0; i + 1 < idat.size(); ++i) EXPECT_EQ(idat[i], 32768u);
    EXPECT_LE(idat.back(), 32768u);
    EXPECT_EQ(Spng(png).pix.size(), 400u * 300u);
}

TEST(ImageFiles, ColourCanvasLosesOnlyItsAlpha) {
    Image img = NewImage(ColorModel::RGBA, {0, 0, 3, 2});
    // Alpha is 0 throughout while the colours run from 10 to 32. A writer that multiplied colour
    // by alpha would turn them all to zero and fail the comparison.
    for (std::size_t i = 0; i < img.Pix.size(); ++i) img.Pix[i] = std::uint8_t(i % 4 == 3 ? 0 : 10 + i);
    Spng layer(LayerString(img));
    EXPECT_EQ(layer.ihdr.color_type, SPNG_COLOR_TYPE_TRUECOLOR);
    EXPECT_EQ(layer.ihdr.bit_depth, 8);
    std::vector<std::uint8_t> rgb;
    for (std::size_t i = 0; i < img.Pix.size(); ++i)
        if (i % 4 != 3) rgb.push_back(img.Pix[i]);
    EXPECT_EQ(layer.pix, rgb);
    // The general encoder keeps transparency.
    EXPECT_EQ(Spng(PNGString(img)).ihdr.color_type, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA);
}

TEST(ImageFiles, EveryColourModelRoundTrips) {
    // A paletteSize of 0 means the model has no palette; depth and type are the values expected in
    // the file's IHDR.
    struct Case {
        ColorModel model;
        int paletteSize;
        int depth, type;
    };
    // The depth follows the palette size: 2 entries fit in 1 bit, 16 in 4 bits, and 200 need 8. In
    // the type column 0 is gray, 3 is palette and 6 is colour with alpha.
    const Case cases[] = {
        {ColorModel::Gray, 0, 8, 0},       {ColorModel::Gray16, 0, 16, 0},  {ColorModel::NRGBA, 0, 8, 6},
        {ColorModel::NRGBA64, 0, 16, 6},   {ColorModel::Paletted, 2, 1, 3}, {ColorModel::Paletted, 16, 4, 3},
        {ColorModel::Paletted, 200, 8, 3},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(ColorModelName(k.model)) + " " + std::to_string(k.paletteSize));
        // A width of 13 makes packed rows end inside a byte: at 1 bit a row takes 2 bytes with 3
        // bits unused, at 4 bits it takes 7 bytes.
        Image img = Noise(k.model, 13, 7, 2);
        // The red value makes each entry distinct, and every third entry has alpha 40, so the
        // palette's transparency has to survive the round trip too.
        for (int i = 0; i < k.paletteSize; ++i)
            img.Palette.push_back({std::uint8_t(i), 7, 9, std::uint8_t(i % 3 ? 255 : 40)});
        if (k.paletteSize)
            for (auto& b : img.Pix) b %= k.paletteSize;
        const std::string png = PNGString(img);
        Spng d(png);
        EXPECT_EQ(d.ihdr.bit_depth, k.depth);
        EXPECT_EQ(d.ihdr.color_type, k.type);
        Image back = DecodePNG({reinterpret_cast<const std::uint8_t*>(png.data()), png.size()});
        EXPECT_EQ(back.Model, k.model);
        EXPECT_EQ(back.Pix, img.Pix);
        EXPECT_EQ(back.Palette, img.Palette);
    }
}

TEST(ImageFiles, LayerKindsChooseTheFileName) {
    TempDir dir;
    Image gray = Noise(ColorModel::Gray, 8, 4, 3);
    // The first name has no extension and gains ".bmp"; the other two already end in ".png" and
    // must not get a second one. The empty Remote makes the calls write to disk.
    TransferAndSaveLayer(ExportBMP, (dir / "12").string(), gray, {});
    TransferAndSaveLayer(ExportZip, (dir / "13.png").string(), gray, {});
    TransferAndSaveLayer(ExportPNG, (dir / "14.png").string(), gray, {});
    EXPECT_TRUE(fs::exists(dir / "12.bmp"));
    EXPECT_TRUE(fs::exists(dir / "13.png"));
    EXPECT_TRUE(fs::exists(dir / "14.png"));
    EXPECT_FALSE(fs::exists(dir / "14.png.png"));
    EXPECT_EQ(ReadPix((dir / "14.png").string()).Pix, gray.Pix);

    // BMP files read back: gray through its palette, colour as RGBA.
    Image bmp = ReadPix((dir / "12.bmp").string());
    // Fatal, since the index 4 * i + 1 below relies on four bytes per pixel; it picks the green
    // byte.
    ASSERT_EQ(bmp.Model, ColorModel::RGBA);
    for (std::size_t i = 0; i < gray.Pix.size(); ++i) EXPECT_EQ(bmp.Pix[4 * i + 1], gray.Pix[i]);
    Image rgba = Noise(ColorModel::RGBA, 5, 3, 4);
    SaveBMP((dir / "c").string(), rgba);
    Image back = ReadImage((dir / "c.bmp").string());
    // The random alpha is not kept: every pixel comes back opaque.
    for (std::size_t i = 0; i < rgba.Pix.size(); ++i) EXPECT_EQ(back.Pix[i], i % 4 == 3 ? 255 : rgba.Pix[i]);
}

TEST(ImageFiles, ReadPixConvertsOtherModelsToRGBAAndSaysSo) {
    TempDir dir;
    Image pal = NewImage(ColorModel::Paletted, {0, 0, 4, 2});
    // The last two entries differ only in alpha. Entry 2 keeps a colour under alpha 0, which shows
    // whether the conversion multiplies colour by alpha.
    pal.Palette = {{0, 0, 0, 255}, {200, 100, 50, 255}, {200, 100, 50, 0}};
    pal.Pix = {0, 1, 2, 1, 1, 0, 0, 2};
    SavePNG((dir / "p").string(), pal);
    // Clears earlier messages, so the text found below comes from this read.
    log::ResetForTests();
    Image rgba = ReadPix((dir / "p.png").string());
    EXPECT_NE(log::Display().find("converted to RGBA from"), std::string::npos);
    EXPECT_EQ(rgba.Model, ColorModel::RGBA);
    ASSERT_EQ(rgba.Pix.size(), 4u * 8u);
    // Bytes 4 to 11 are pixels 1 and 2, which use entries 1 and 2: the opaque one keeps its
    // colour, the transparent one becomes all zeros.
    EXPECT_EQ(std::vector<std::uint8_t>(rgba.Pix.begin() + 4, rgba.Pix.begin() + 12),
              (std::vector<std::uint8_t>{200, 100, 50, 255, 0, 0, 0, 0}));

    log::ResetForTests();
    SavePNG((dir / "g").string(), NewImage(ColorModel::Gray, {0, 0, 3, 3}));
    EXPECT_EQ(ReadPix((dir / "g.png").string()).Model, ColorModel::Gray);
    // Gray is returned as it is, so no conversion may be reported.
    EXPECT_EQ(log::Display().find("converted"), std::string::npos);
}

TEST(ImageFiles, FailuresLeaveNothingBehind) {
    TempDir dir;
    // Caught by hand rather than with EXPECT_THROW, because the exact message matters here.
    try {
        SaveLayer((dir / "empty").string(), NewImage(ColorModel::Gray, {0, 0, 0, 5}));
        ADD_FAILURE() << "saved an empty image";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "png: invalid format: invalid image size: 0x5");
    }
    EXPECT_THROW(SaveLayer((dir / "no" / "such" / "1").string(), Noise(ColorModel::Gray, 2, 2, 5)), Error);
    // Has to run before the damaged files below are written into the same directory.
    EXPECT_TRUE(fs::is_empty(dir.path()));
    const std::string junk = "not a picture";
    testing::WriteFile(dir / "junk.png", junk);
    EXPECT_THROW(ReadImage((dir / "junk.png").string()), Error);
    std::string truncated = PNGString(Noise(ColorModel::Gray, 64, 64, 6));
    // Noise keeps the file large, so half of it still holds the signature and header, and the cut
    // falls in the pixel data.
    truncated.resize(truncated.size() / 2);
    testing::WriteFile(dir / "half.png", truncated);
    EXPECT_THROW(ReadImage((dir / "half.png").string()), Error);
    // Bitmaps that promise more than they hold, or nothing sensible.
    SaveBMP((dir / "b").string(), Noise(ColorModel::Gray, 40, 30, 8));
    const std::string bmp = ReadFile(dir / "b.bmp");
    // The cuts end before the height field at offset 22, after it, and one byte short of the full
    // file.
    for (std::size_t cut : {std::size_t(20), std::size_t(60), bmp.size() - 1}) {
        testing::WriteFile(dir / "cut.bmp", bmp.substr(0, cut));
        EXPECT_THROW(ReadImage((dir / "cut.bmp").string()), Error) << cut;
    }
    std::string huge = bmp;
    huge[22] = huge[23] = char(0xff);  // height 65535+ rows in a small file
    testing::WriteFile(dir / "huge.bmp", huge);
    EXPECT_THROW(ReadImage((dir / "huge.bmp").string()), Error);
}

TEST(ImageFiles, ElevationAndRemoteTransfers) {
    TempDir dir;
    std::vector<float> heights(40);
    // Steps of 0.25 from -3 to 6.75 are exact in a float, so the decoded heights can be compared
    // for equality.
    for (std::size_t i = 0; i < heights.size(); ++i) heights[i] = 0.25f * i - 3;
    const std::string base = (dir / "3d.png").string();
    std::size_t n = SaveElevation(base, heights, {});
    const std::string meta = ReadFile(base + ".meta");
    // SaveElevation returns the number of bytes it wrote, and ".meta" is appended to the full
    // name, ".png" included.
    EXPECT_EQ(meta.size(), n);
    EXPECT_EQ(DecodeElevation({reinterpret_cast<const std::uint8_t*>(meta.data()), meta.size()}), heights);

    std::vector<std::pair<std::string, std::string>> posted;
    // Stands in for the network: each post is recorded as URL and bytes, in call order, so no
    // server is needed.
    const Remote remote{"http://10.0.0.2:8080",
                        [&](const std::string& url, std::string bytes) { posted.emplace_back(url, std::move(bytes)); }};
    Image gray = Noise(ColorModel::Gray, 6, 6, 7);
    TransferAndSaveLayer(ExportPNG, "/plates/7", gray, remote);
    SaveElevation("/plates/3d.png", heights, remote);
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[0].first, "http://10.0.0.2:8080/plates/7.png");
    // The remote side must receive the same bytes that the local path produces, for the layer as
    // for the elevation data.
    EXPECT_EQ(posted[0].second, LayerString(gray));
    EXPECT_EQ(posted[1].first, "http://10.0.0.2:8080/plates/3d.png.meta");
    EXPECT_EQ(posted[1].second, meta);
    // An address without a send function must raise an Error, not return as if the layer had been
    // delivered.
    EXPECT_THROW(TransferAndSaveLayer(ExportPNG, "/plates/8", gray, Remote{"http://x", {}}), Error);
}

}  // namespace
}  // namespace stiltwork::io
