#include "printfile/png.hpp"

#include "core/run_deflate.hpp"
#include "printfile/runs.hpp"

#include <libdeflate.h>
#include <spng.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>

namespace stiltwork::printfile {

namespace {

constexpr size_t kIdatChunk = 32 * 1024;
// A deflate stream expands at most about 1032 times; a picture that claims more pixels than
// its bytes can carry is refused before anything is allocated for it.
constexpr std::uint64_t kMaxInflateRatio = 1032;

void PutU32BE(Bytes& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 24));
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

void PutChunk(Bytes& out, const char* type, const std::uint8_t* data, size_t length) {
    PutU32BE(out, static_cast<std::uint32_t>(length));
    size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    if (length) out.insert(out.end(), data, data + length);
    uLong crc = crc32(0, out.data() + start, static_cast<uInt>(length + 4));
    PutU32BE(out, static_cast<std::uint32_t>(crc));
}

Bytes Encode(const std::uint8_t* pixels, int width, int height, int channels, std::uint8_t colourType,
             std::uint64_t* valueSum = nullptr, const PixelBox* lit = nullptr,
             const std::uint64_t* stretches = nullptr) {
    if (width <= 0 || height <= 0) Fail("cannot encode an empty picture as PNG");
    Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes ihdr;
    PutU32BE(ihdr, static_cast<std::uint32_t>(width));
    PutU32BE(ihdr, static_cast<std::uint32_t>(height));
    ihdr.insert(ihdr.end(), {8, colourType, 0, 0, 0});
    PutChunk(out, "IHDR", ihdr.data(), ihdr.size());

    // Layer images are long runs of one value: run-length deflate finds them several times
    // faster than zlib's fastest level and writes less.
    core::RunDeflate runs;
    const size_t rowBytes = static_cast<size_t>(width) * channels;
    const std::uint8_t filterNone = 0;
    for (int y = 0; y < height; ++y) {
        runs.Add(&filterNone, 1);
        // The blank around a layer's lit box is counted, not read (one byte per pixel there).
        if (lit != nullptr && (y < lit->y0 || y >= lit->y1)) {
            runs.AddZeros(rowBytes);
        } else if (lit != nullptr && stretches != nullptr) {
            // Of the box, only the stretches the painter marked are read (one byte per pixel).
            const size_t words = static_cast<size_t>(GrayImage::StretchWords(width));
            const std::uint8_t* row = pixels + static_cast<size_t>(y) * rowBytes;
            if (y + kPrefetchRows < lit->y1)
                PrefetchMarked(stretches + static_cast<size_t>(y + kPrefetchRows) * words, words,
                               row + kPrefetchRows * rowBytes);
            size_t x = static_cast<size_t>(lit->x0);
            runs.AddZeros(x);
            ForEachMarkedSpan(stretches + static_cast<size_t>(y) * words, x, static_cast<size_t>(lit->x1),
                              [&](size_t from, size_t to) {
                                  runs.AddZeros(from - x);
                                  runs.Add(row + from, to - from);
                                  x = to;
                              });
            runs.AddZeros(rowBytes - x);
        } else if (lit != nullptr) {
            runs.AddZeros(static_cast<size_t>(lit->x0));
            runs.Add(pixels + y * rowBytes + lit->x0, static_cast<size_t>(lit->x1 - lit->x0));
            runs.AddZeros(rowBytes - static_cast<size_t>(lit->x1));
        } else {
            runs.Add(pixels + y * rowBytes, rowBytes);
        }
    }
    const std::vector<std::uint8_t> stream = runs.Finish();
    if (valueSum != nullptr) *valueSum = runs.ByteSum();
    for (size_t at = 0; at < stream.size(); at += kIdatChunk)
        PutChunk(out, "IDAT", stream.data() + at, std::min(kIdatChunk, stream.size() - at));
    PutChunk(out, "IEND", nullptr, 0);
    return out;
}

using Context = std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)>;

Context OpenPng(std::span<const std::uint8_t> bytes, spng_ihdr& ihdr) {
    Context ctx(spng_ctx_new(0), spng_ctx_free);
    if (!ctx) Fail("png: out of memory");
    spng_set_crc_action(ctx.get(), SPNG_CRC_USE, SPNG_CRC_USE);
    int rc = spng_set_png_buffer(ctx.get(), bytes.data(), bytes.size());
    if (rc == 0) rc = spng_get_ihdr(ctx.get(), &ihdr);
    if (rc) Fail("png: {}", spng_strerror(rc));
    return ctx;
}

Bytes DecodeAs(spng_ctx* ctx, int format, std::uint64_t inputSize) {
    size_t size = 0;
    int rc = spng_decoded_image_size(ctx, format, &size);
    if (rc) Fail("png: {}", spng_strerror(rc));
    if (size > (inputSize + 1024) * kMaxInflateRatio) {
        Fail("png: a {} byte picture cannot hold {} bytes of pixels", inputSize, size);
    }
    Bytes pixels(size);
    rc = spng_decode_image(ctx, pixels.data(), size, format, SPNG_DECODE_TRNS);
    if (rc) Fail("png: {}", spng_strerror(rc));
    return pixels;
}

std::uint32_t GetU32BE(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// The concatenated IDAT data of a PNG, or nothing when its chunks do not lie inside it.
std::optional<Bytes> ImageData(std::span<const std::uint8_t> bytes) {
    Bytes data;
    size_t at = 8;  // after the signature
    while (at + 12 <= bytes.size()) {
        const std::uint32_t length = GetU32BE(bytes.data() + at);
        if (length > bytes.size() - at - 12) return std::nullopt;
        const std::uint8_t* type = bytes.data() + at + 4;
        if (std::memcmp(type, "IDAT", 4) == 0) data.insert(data.end(), type + 4, type + 4 + length);
        if (std::memcmp(type, "IEND", 4) == 0) return data;
        at += 12 + size_t{length};
    }
    return std::nullopt;
}

// Layer pictures are 8-bit gray, RGB or RGBA PNGs whose rows are all stored unfiltered, as
// this system's slicer writes them. Their pixel stream is inflated in one call by libdeflate,
// which copies the long runs of a layer several times faster than zlib's inflate, and turned
// into gray as spng's pixels would be. Anything else (another filter, a damaged stream) is
// left to spng: nothing when this path does not apply.
std::optional<Bytes> DecodeUnfilteredToGray(std::span<const std::uint8_t> bytes, const spng_ihdr& ihdr) {
    size_t channels = 0;
    if (ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE) channels = 1;
    if (ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR) channels = 3;
    if (ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA) channels = 4;
    if (channels == 0 || ihdr.bit_depth != 8 || ihdr.interlace_method != 0) return std::nullopt;
    const size_t width = ihdr.width, height = ihdr.height, rowBytes = width * channels + 1;
    const std::uint64_t size = std::uint64_t{height} * rowBytes;
    if (size > (bytes.size() + 1024) * kMaxInflateRatio) return std::nullopt;
    auto data = ImageData(bytes);
    if (!data) return std::nullopt;
    thread_local std::unique_ptr<libdeflate_decompressor, decltype(&libdeflate_free_decompressor)> inflater(
        libdeflate_alloc_decompressor(), libdeflate_free_decompressor);
    if (!inflater) return std::nullopt;
    Bytes rows(static_cast<size_t>(size));
    size_t produced = 0;
    if (libdeflate_zlib_decompress(inflater.get(), data->data(), data->size(), rows.data(), rows.size(), &produced) !=
            LIBDEFLATE_SUCCESS ||
        produced != rows.size()) {
        return std::nullopt;
    }
    for (size_t y = 0; y < height; ++y) {
        if (rows[y * rowBytes] != 0) return std::nullopt;
    }
    // In place: pixel i of a row lies at or after gray byte i, so nothing is overwritten early.
    for (size_t y = 0; y < height; ++y) {
        const std::uint8_t* from = rows.data() + y * rowBytes + 1;
        std::uint8_t* to = rows.data() + y * width;
        if (channels == 1) {
            std::memmove(to, from, width);
            continue;
        }
        for (size_t x = 0; x < width; ++x, from += channels) to[x] = GrayOf(from[0], from[1], from[2]);
    }
    rows.resize(width * height);
    return rows;
}

}  // namespace

Bytes EncodePng(const GrayImage& image) {
    std::uint64_t sum = 0;
    return EncodePng(image, sum);
}

Bytes EncodePng(const GrayImage& image, std::uint64_t& valueSum) {
    const PixelBox box = image.LitBox();
    return Encode(image.pixels.data(), image.width, image.height, 1, 0, &valueSum, image.lit ? &box : nullptr,
                  image.HasStretches() ? image.litStretches.data() : nullptr);
}

Bytes EncodePng(const RgbaImage& image) { return Encode(image.pixels.data(), image.width, image.height, 4, 6); }

GrayImage DecodePngGray(std::span<const std::uint8_t> bytes) {
    spng_ihdr ihdr{};
    Context ctx = OpenPng(bytes, ihdr);
    GrayImage image;
    image.width = static_cast<int>(ihdr.width);
    image.height = static_cast<int>(ihdr.height);
    if (auto pixels = DecodeUnfilteredToGray(bytes, ihdr)) {
        image.pixels = std::move(*pixels);
        return image;
    }
    if (ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE && ihdr.bit_depth == 8) {
        image.pixels = DecodeAs(ctx.get(), SPNG_FMT_G8, bytes.size());
        return image;
    }
    Bytes rgba = DecodeAs(ctx.get(), SPNG_FMT_RGBA8, bytes.size());
    image.pixels.resize(rgba.size() / 4);
    for (size_t i = 0; i < image.pixels.size(); ++i) {
        image.pixels[i] = GrayOf(rgba[i * 4], rgba[i * 4 + 1], rgba[i * 4 + 2]);
    }
    return image;
}

RgbaImage DecodePngRgba(std::span<const std::uint8_t> bytes) {
    spng_ihdr ihdr{};
    Context ctx = OpenPng(bytes, ihdr);
    RgbaImage image;
    image.width = static_cast<int>(ihdr.width);
    image.height = static_cast<int>(ihdr.height);
    image.pixels = DecodeAs(ctx.get(), SPNG_FMT_RGBA8, bytes.size());
    return image;
}

}  // namespace stiltwork::printfile
