/*
 * Encodes a picture as a PNG stream into a ByteSink. Encode validates the picture, lets Choose
 * pick colour type, depth and row size, then writes the signature, IHDR, a palette if there is
 * one, the pixel data and IEND, in the order PNG demands. Each row carries a leading filter byte
 * and takes one of two routes: Runs feeds core::RunDeflate and cuts the finished stream into IDAT
 * chunks, while the other settings use zlib through IdatWriter, which emits chunks as its buffer
 * fills. FillRow converts rows to the chosen layout, except gray ones on the Runs route.
 */
#include "io/image/png_encode.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "core/error.hpp"
#include "core/run_deflate.hpp"

namespace stiltwork::io {
namespace {

constexpr std::size_t kChunkBytes = 32768;

// The values are PNG's own colour type codes and go into IHDR as they stand.
enum ColorType : std::uint8_t { kGray = 0, kTrueColor = 2, kPaletted = 3, kTrueColorAlpha = 6 };

void PutU32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

void WriteChunk(ByteSink& out, const char* type, const std::uint8_t* data, std::size_t size) {
    std::uint8_t head[8];
    PutU32(head, static_cast<std::uint32_t>(size));
    std::memcpy(head + 4, type, 4);
    uLong crc = crc32(0, head + 4, 4);
    // The checksum covers type and data but not the length. A null buffer must not reach crc32,
    // which would answer with its start value and lose the sum over the type; IEND is such an
    // empty chunk.
    if (size > 0) crc = crc32(crc, data, static_cast<uInt>(size));
    std::uint8_t tail[4];
    PutU32(tail, static_cast<std::uint32_t>(crc));
    out.Write(head, 8);
    if (size > 0) out.Write(data, size);
    out.Write(tail, 4);
}

// How the picture's pixels become PNG scanlines.
struct Layout {
    ColorType type = kGray;
    int depth = 8;
    std::size_t rowBytes = 0;  // without the filter byte
};

// Bits per palette index: the smallest PNG depth that holds every entry.
int PaletteDepth(std::size_t entries) {
    if (entries <= 2) return 1;
    if (entries <= 4) return 2;
    if (entries <= 16) return 4;
    return 8;
}

Layout Choose(const Image& img, bool dropAlpha) {
    Layout l;
    const std::size_t w = static_cast<std::size_t>(img.Width());
    switch (img.Model) {
        case ColorModel::Gray: l = {kGray, 8, w}; break;
        case ColorModel::Gray16: l = {kGray, 16, 2 * w}; break;
        case ColorModel::Paletted: {
            int depth = PaletteDepth(img.Palette.size());
            // Rounded up to whole bytes: 5 pixels at 4 bits are 20 bits, so 3 bytes.
            l = {kPaletted, depth, (w * depth + 7) / 8};
            break;
        }
        case ColorModel::RGBA:
        case ColorModel::NRGBA:
            // An opaque picture loses nothing without its alpha; dropAlpha leaves it out
            // regardless of its values.
            if (dropAlpha || img.Opaque()) l = {kTrueColor, 8, 3 * w};
            else l = {kTrueColorAlpha, 8, 4 * w};
            break;
        case ColorModel::RGBA64:
        case ColorModel::NRGBA64:
            if (img.Opaque()) l = {kTrueColor, 16, 6 * w};
            else l = {kTrueColorAlpha, 16, 8 * w};
            break;
    }
    return l;
}

// Plain colour from premultiplied colour, as PNG stores it.
std::uint8_t Unpremultiply8(std::uint8_t c, std::uint8_t a) {
    if (a == 0) return 0;
    if (a == 255) return c;
    // Both are widened to 16 bits, divided there, and the high byte kept: c = 64 with a = 128
    // gives 16448 * 65535 / 32896 = 32767, and 32767 >> 8 = 127.
    std::uint32_t c16 = c * 0x101u, a16 = a * 0x101u;
    return static_cast<std::uint8_t>(((c16 * 0xffffu) / a16) >> 8);
}

std::uint16_t Unpremultiply16(std::uint16_t c, std::uint16_t a) {
    if (a == 0) return 0;
    if (a == 0xffff) return c;
    return static_cast<std::uint16_t>((static_cast<std::uint32_t>(c) * 0xffffu) / a);
}

// Fills l.rowBytes bytes at dst with row y, which counts in the picture's own coordinates from
// Bounds.Y0. The filter byte in front of dst is the caller's.
void FillRow(const Image& img, const Layout& l, int y, std::uint8_t* dst) {
    const std::uint8_t* src = img.Pix.data() + img.Offset(img.Bounds.X0, y);
    const int w = img.Width();
    switch (img.Model) {
        case ColorModel::Gray:
        case ColorModel::Gray16: std::memcpy(dst, src, l.rowBytes); return;
        case ColorModel::Paletted: {
            if (l.depth == 8) {
                std::memcpy(dst, src, l.rowBytes);
                return;
            }
            // The indices are OR-ed in below and the caller reuses the buffer, so the bits of the
            // previous row have to go first.
            std::memset(dst, 0, l.rowBytes);
            const int perByte = 8 / l.depth;
            for (int x = 0; x < w; ++x) {
                // The leftmost pixel takes the highest bits: at depth 2, pixel 1 gets shift 8 - 2
                // * 2 = 4. The mask keeps an index from spilling into its neighbours.
                int shift = 8 - l.depth * (x % perByte + 1);
                dst[x / perByte] |= static_cast<std::uint8_t>((src[x] & ((1 << l.depth) - 1)) << shift);
            }
            return;
        }
        case ColorModel::RGBA:
        case ColorModel::NRGBA: {
            // Colour is copied without unpremultiplying: at alpha 255 both forms are equal, and a
            // canvas with alpha 0 would otherwise come out black.
            if (l.type == kTrueColor) {
                for (int x = 0; x < w; ++x) {
                    dst[3 * x] = src[4 * x];
                    dst[3 * x + 1] = src[4 * x + 1];
                    dst[3 * x + 2] = src[4 * x + 2];
                }
            } else if (img.Model == ColorModel::NRGBA) {
                std::memcpy(dst, src, l.rowBytes);
            } else {
                for (int x = 0; x < w; ++x) {
                    const std::uint8_t a = src[4 * x + 3];
                    for (int k = 0; k < 3; ++k) dst[4 * x + k] = Unpremultiply8(src[4 * x + k], a);
                    dst[4 * x + 3] = a;
                }
            }
            return;
        }
        case ColorModel::RGBA64:
        case ColorModel::NRGBA64: {
            const bool alpha = l.type == kTrueColorAlpha;
            const int out = alpha ? 8 : 6;
            for (int x = 0; x < w; ++x) {
                const std::uint8_t* p = src + 8 * x;
                std::uint8_t* q = dst + out * x;
                // Without an alpha channel the picture is opaque, so premultiplied and plain
                // colour agree and the first 6 of the 8 bytes are copied.
                if (!alpha || img.Model == ColorModel::NRGBA64) {
                    std::memcpy(q, p, out);
                    continue;
                }
                const std::uint16_t a = static_cast<std::uint16_t>(p[6] << 8 | p[7]);
                for (int k = 0; k < 3; ++k) {
                    std::uint16_t c = Unpremultiply16(static_cast<std::uint16_t>(p[2 * k] << 8 | p[2 * k + 1]), a);
                    q[2 * k] = static_cast<std::uint8_t>(c >> 8);
                    q[2 * k + 1] = static_cast<std::uint8_t>(c);
                }
                q[6] = p[6];
                q[7] = p[7];
            }
            return;
        }
    }
}

// The compressed stream goes through one 32 KiB buffer; each time it fills, and at the end,
// it becomes one IDAT chunk.
class IdatWriter {
  public:
    IdatWriter(ByteSink& out, int level) : out_(out) {
        std::memset(&z_, 0, sizeof z_);
        if (deflateInit(&z_, level) != Z_OK) Fail("png: cannot start compression");
        z_.next_out = buf_.data();
        z_.avail_out = static_cast<uInt>(buf_.size());
    }
    ~IdatWriter() { deflateEnd(&z_); }
    // next_out points into buf_, so a copy would share the zlib state and write into the
    // original's buffer.
    IdatWriter(const IdatWriter&) = delete;
    IdatWriter& operator=(const IdatWriter&) = delete;

    void Add(const std::uint8_t* data, std::size_t size) { Run(data, size, Z_NO_FLUSH); }
    void Finish() {
        Run(nullptr, 0, Z_FINISH);
        // An exactly full buffer was already emitted in Run; this test then avoids an empty IDAT
        // chunk.
        if (z_.avail_out < buf_.size()) Emit();
    }

  private:
    // Drives deflate until the input is consumed or, when finishing, the stream has ended. A full
    // output buffer means more may be pending, so it is emitted and deflate called again even with
    // no input left.
    void Run(const std::uint8_t* data, std::size_t size, int flush) {
        z_.next_in = const_cast<Bytef*>(data);
        z_.avail_in = static_cast<uInt>(size);
        for (;;) {
            int rc = deflate(&z_, flush);
            // Z_BUF_ERROR is no failure here: it only says that a repeated call found nothing to
            // do.
            if (rc == Z_STREAM_ERROR) Fail("png: compression failed");
            if (z_.avail_out == 0) {
                Emit();
                continue;
            }
            if (flush == Z_FINISH ? rc == Z_STREAM_END : z_.avail_in == 0) return;
        }
    }
    void Emit() {
        WriteChunk(out_, "IDAT", buf_.data(), buf_.size() - z_.avail_out);
        z_.next_out = buf_.data();
        z_.avail_out = static_cast<uInt>(buf_.size());
    }

    ByteSink& out_;
    z_stream z_;
    std::array<std::uint8_t, kChunkBytes> buf_;
};

void Encode(ByteSink& out, const Image& img, Compression c, bool dropAlpha) {
    const long long w = img.Width(), h = img.Height();
    if (w < 1 || h < 1 || w > 4294967295LL || h > 4294967295LL) {
        Fail("png: invalid format: invalid image size: {}x{}", w, h);
    }
    // Has to pass before Choose, whose call to Opaque already reads pixels; the row loops rely on
    // it too.
    if (!img.Consistent()) Fail("png: invalid format: pixel buffer shorter than the image");
    if (img.Model == ColorModel::Paletted && (img.Palette.empty() || img.Palette.size() > 256)) {
        Fail("png: unsupported feature: palette of {} colours", img.Palette.size());
    }
    const Layout l = Choose(img, dropAlpha);

    static const std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    out.Write(kSignature, 8);
    std::uint8_t ihdr[13];
    PutU32(ihdr, static_cast<std::uint32_t>(w));
    PutU32(ihdr + 4, static_cast<std::uint32_t>(h));
    ihdr[8] = static_cast<std::uint8_t>(l.depth);
    ihdr[9] = l.type;
    ihdr[10] = ihdr[11] = ihdr[12] = 0;  // deflate, adaptive filtering family, no interlace
    WriteChunk(out, "IHDR", ihdr, sizeof ihdr);

    if (l.type == kPaletted) {
        std::vector<std::uint8_t> plte, trns;
        std::size_t lastTransparent = 0;
        for (std::size_t i = 0; i < img.Palette.size(); ++i) {
            const auto& e = img.Palette[i];
            plte.insert(plte.end(), {e[0], e[1], e[2]});
            trns.push_back(e[3]);
            // Ends up one past the last entry that is not opaque. tRNS may stop there because
            // decoders take missing entries as opaque: alphas 255, 0, 255, 255 are written as just
            // 255, 0.
            if (e[3] != 255) lastTransparent = i + 1;
        }
        WriteChunk(out, "PLTE", plte.data(), plte.size());
        if (lastTransparent > 0) WriteChunk(out, "tRNS", trns.data(), lastTransparent);
    }

    std::vector<std::uint8_t> row(l.rowBytes + 1, 0);  // leading 0: filter type None
    if (c == Compression::Runs) {
        core::RunDeflate runs;
        // A gray layer's blank outside its lit rectangle is counted, not read.
        const bool boxed = img.Model == ColorModel::Gray && img.Lit.has_value();
        // Clamped to the bounds, with X1 never below X0, so the widths below cannot go negative:
        // for bounds 0 to 100 and Lit 120 to 130 both become 100, and every row counts as blank.
        const int litX0 = boxed ? std::clamp(img.Lit->X0, img.Bounds.X0, img.Bounds.X1) : img.Bounds.X0;
        const int litX1 = boxed ? std::clamp(img.Lit->X1, litX0, img.Bounds.X1) : img.Bounds.X1;
        const int litY0 = boxed ? img.Lit->Y0 : img.Bounds.Y0, litY1 = boxed ? img.Lit->Y1 : img.Bounds.Y1;
        for (int y = img.Bounds.Y0; y < img.Bounds.Y1; ++y) {
            // Gray rows are read in place; other layouts are converted row by row.
            if (img.Model == ColorModel::Gray) {
                runs.Add(row.data(), 1);
                if (!boxed) {
                    runs.Add(img.Pix.data() + img.Offset(img.Bounds.X0, y), l.rowBytes);
                } else if (y < litY0 || y >= litY1 || litX0 == litX1) {
                    runs.AddZeros(l.rowBytes);
                } else {
                    // The three parts add up to rowBytes: bounds 0 to 100 with lit 30 to 50 give
                    // 30 zeros, 20 bytes read and 50 zeros.
                    runs.AddZeros(std::size_t(litX0 - img.Bounds.X0));
                    runs.Add(img.Pix.data() + img.Offset(litX0, y), std::size_t(litX1 - litX0));
                    runs.AddZeros(std::size_t(img.Bounds.X1 - litX1));
                }
                continue;
            }
            FillRow(img, l, y, row.data() + 1);
            runs.Add(row.data(), row.size());
        }
        const std::vector<std::uint8_t> stream = runs.Finish();
        // A stream of 70000 bytes becomes chunks of 32768, 32768 and 4464.
        for (std::size_t at = 0; at < stream.size(); at += kChunkBytes)
            WriteChunk(out, "IDAT", stream.data() + at, std::min(kChunkBytes, stream.size() - at));
    } else {
        IdatWriter idat(out, ZlibLevel(c));
        for (int y = img.Bounds.Y0; y < img.Bounds.Y1; ++y) {
            FillRow(img, l, y, row.data() + 1);
            idat.Add(row.data(), row.size());
        }
        idat.Finish();
    }
    WriteChunk(out, "IEND", nullptr, 0);
}

}  // namespace

// Encode hands Runs to RunDeflate and never asks for its level here.
int ZlibLevel(Compression c) {
    switch (c) {
        case Compression::None: return 0;
        case Compression::BestSpeed:
        case Compression::Runs: return 1;
        case Compression::BestCompression: return 9;
        case Compression::Default: break;
    }
    return Z_DEFAULT_COMPRESSION;
}

// Differs from EncodePNG for 8-bit colour pictures that are not opaque: their alpha is left out
// rather than written.
void EncodeRGB(ByteSink& out, const Image& img, Compression c) { Encode(out, img, c, true); }

void EncodePNG(ByteSink& out, const Image& img, Compression c) { Encode(out, img, c, false); }

}  // namespace stiltwork::io
