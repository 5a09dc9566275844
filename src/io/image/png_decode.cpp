/*
 * Turns PNG bytes into an Image through libspng. DecodePNG sets the limits, reads the header and
 * picks an output format and colour model from colour type, depth and transparency; indexed
 * pictures branch off to Paletted, which keeps the indexes and unpacks them itself. Either way the
 * pixels come through Decode, which holds the size cap. Limits must be set before the header is
 * read, because later steps rely on the bounded width.
 */
#include "io/image/png_decode.hpp"

#include <spng.h>

#include <cstring>
#include <memory>

#include "core/error.hpp"

namespace stiltwork::io {
namespace {

// Decoded pictures above this are refused: a few bytes of PNG may announce gigabytes.
constexpr std::size_t kMaxDecodedBytes = std::size_t{1} << 30;

// Lets unique_ptr own the C context, so it is freed even when Check or Fail throws.
struct CtxFree {
    void operator()(spng_ctx* c) const { spng_ctx_free(c); }
};

void Check(int rc, const char* what) {
    if (rc != 0) Fail("png: {}: {}", what, spng_strerror(rc));
}

std::vector<std::uint8_t> Decode(spng_ctx* ctx, int fmt, int flags) {
    std::size_t size = 0;
    Check(spng_decoded_image_size(ctx, fmt, &size), "cannot size image");
    // Must come before the allocation. A 65536 x 65536 picture passes the side limits, yet needs
    // 2^34 bytes as RGBA8 and is refused here.
    if (size > kMaxDecodedBytes) Fail("png: image too large: {} bytes", size);
    std::vector<std::uint8_t> out(size);
    Check(spng_decode_image(ctx, out.data(), out.size(), fmt, flags), "cannot decode");
    return out;
}

// Host-order 16-bit RGBA into the big-endian layout of the 64-bit models.
void ToBigEndian16(std::vector<std::uint8_t>& pix) {
    for (std::size_t i = 0; i + 1 < pix.size(); i += 2) {
        // The value is read whole before its two bytes are overwritten, so the swap works in
        // place. Shifting the value, not swapping bytes, gives the same result on any host: 0x1234
        // becomes 12 34.
        std::uint16_t v;
        std::memcpy(&v, &pix[i], 2);
        pix[i] = static_cast<std::uint8_t>(v >> 8);
        pix[i + 1] = static_cast<std::uint8_t>(v);
    }
}

Image Paletted(spng_ctx* ctx, const spng_ihdr& ihdr, Rect bounds) {
    spng_plte plte{};
    Check(spng_get_plte(ctx, &plte), "missing palette");
    spng_trns trns{};
    // A non-zero result is not treated as an error: without transparency data, each entry is
    // opaque.
    const bool hasTrns = spng_get_trns(ctx, &trns) == 0;
    Image img;
    img.Model = ColorModel::Paletted;
    img.Bounds = bounds;
    img.Stride = static_cast<int>(ihdr.width);
    for (std::uint32_t i = 0; i < plte.n_entries; ++i) {
        const auto& e = plte.entries[i];
        // The alpha list may be shorter than the palette; entries past its end get 255.
        std::uint8_t a = hasTrns && i < trns.n_type3_entries ? trns.type3_alpha[i] : 255;
        img.Palette.push_back({e.red, e.green, e.blue, a});
    }
    // Samples arrive packed as in the file, so below 8 bits several pixels share one byte.
    std::vector<std::uint8_t> packed = Decode(ctx, SPNG_FMT_PNG, 0);
    const std::size_t w = ihdr.width, h = ihdr.height;
    if (ihdr.bit_depth == 8) {
        img.Pix = std::move(packed);
        return img;
    }
    const int depth = ihdr.bit_depth;
    // Each packed row starts on a byte boundary: 5 pixels at depth 2 take (10 + 7) / 8 = 2 bytes.
    const std::size_t rowBytes = (w * depth + 7) / 8;
    const int perByte = 8 / depth;
    img.Pix.resize(w * h);
    for (std::size_t y = 0; y < h; ++y) {
        const std::uint8_t* src = packed.data() + y * rowBytes;
        for (std::size_t x = 0; x < w; ++x) {
            // The leftmost pixel sits in the highest bits. At depth 2, x = 1 gives a shift of 4,
            // so the byte 0x1b unpacks to 0, 1, 2, 3.
            int shift = 8 - depth * (static_cast<int>(x % perByte) + 1);
            img.Pix[y * w + x] = static_cast<std::uint8_t>((src[x / perByte] >> shift) & ((1 << depth) - 1));
        }
    }
    return img;
}

}  // namespace

bool LooksLikePNG(std::span<const std::uint8_t> bytes) {
    static const std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    return bytes.size() >= 8 && std::memcmp(bytes.data(), kSignature, 8) == 0;
}

Image DecodePNG(std::span<const std::uint8_t> bytes) {
    std::unique_ptr<spng_ctx, CtxFree> owner(spng_ctx_new(0));
    spng_ctx* ctx = owner.get();
    if (ctx == nullptr) Fail("png: cannot start decoder");
    // Both chunk classes, critical and ancillary, fail on a checksum mismatch.
    spng_set_crc_action(ctx, SPNG_CRC_ERROR, SPNG_CRC_ERROR);
    // With sides of at most 65536, the casts to int and the strides up to 8 * w below cannot
    // overflow.
    spng_set_image_limits(ctx, 1u << 16, 1u << 16);
    spng_set_chunk_limits(ctx, std::size_t{1} << 26, std::size_t{1} << 26);
    Check(spng_set_png_buffer(ctx, bytes.data(), bytes.size()), "invalid format");
    spng_ihdr ihdr{};
    Check(spng_get_ihdr(ctx, &ihdr), "invalid format");

    const Rect bounds{0, 0, static_cast<int>(ihdr.width), static_cast<int>(ihdr.height)};
    const int w = bounds.X1;
    if (ihdr.color_type == SPNG_COLOR_TYPE_INDEXED) return Paletted(ctx, ihdr, bounds);

    spng_trns trns{};
    // Gray and truecolour pictures can mark one colour as transparent; that counts as alpha and
    // rules out the opaque models.
    const bool hasTrns = spng_get_trns(ctx, &trns) == 0;
    const bool deep = ihdr.bit_depth == 16;
    const bool gray = ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE;
    const bool alpha = ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA ||
                       ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA || hasTrns;
    if (gray && !alpha && !deep) {
        // Gray of 1, 2 or 4 bits is also widened to a full byte here.
        return WrapImage(ColorModel::Gray, bounds, w, Decode(ctx, SPNG_FMT_G8, 0));
    }
    if (gray && !alpha) {
        // The raw form keeps PNG's big-endian samples, as Gray16 keeps it.
        return WrapImage(ColorModel::Gray16, bounds, 2 * w, Decode(ctx, SPNG_FMT_RAW, 0));
    }
    if (!deep) {
        // Without transparency the alpha is full, so premultiplied and plain colour are the same
        // bytes and RGBA fits.
        const ColorModel model = alpha ? ColorModel::NRGBA : ColorModel::RGBA;
        return WrapImage(model, bounds, 4 * w, Decode(ctx, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS));
    }
    std::vector<std::uint8_t> pix = Decode(ctx, SPNG_FMT_RGBA16, SPNG_DECODE_TRNS);
    ToBigEndian16(pix);
    const ColorModel model = alpha ? ColorModel::NRGBA64 : ColorModel::RGBA64;
    return WrapImage(model, bounds, 8 * w, std::move(pix));
}

}  // namespace stiltwork::io
