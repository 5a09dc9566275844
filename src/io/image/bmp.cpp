/*
 * Writes gray and paletted pictures as 8-bit bitmaps with a full 256-entry colour table, and the
 * rest as 24-bit rows. The encoder fixes the whole layout first, since the header holds the file
 * size and pixel offset, then emits the header and one padded row at a time. The decoder checks
 * the header, the pixel range and the colour table before it copies rows into a new picture.
 */
#include "io/image/bmp.hpp"

#include <cstring>

#include "core/error.hpp"
#include "io/image/convert.hpp"

namespace stiltwork::io {
namespace {

constexpr std::size_t kFileHeader = 14;
constexpr std::size_t kInfoHeader = 40;

// Numbers are stored low byte first, one byte at a time, so the result does not depend on the
// host's byte order.
void Put16(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
void Put32(std::uint8_t* p, std::uint32_t v) {
    Put16(p, v);
    Put16(p + 2, v >> 16);
}
std::uint32_t Get16(const std::uint8_t* p) { return p[0] | p[1] << 8; }
std::uint32_t Get32(const std::uint8_t* p) { return Get16(p) | Get16(p + 2) << 16; }

}  // namespace

void EncodeBMP(ByteSink& out, const Image& src) {
    if (!src.Consistent()) Fail("bmp: pixel buffer shorter than the image");
    const bool indexed = src.Model == ColorModel::Gray || src.Model == ColorModel::Paletted;
    Image converted;
    const bool rgba = src.Model == ColorModel::RGBA || src.Model == ColorModel::NRGBA;
    // RGBA and NRGBA already hold the 8-bit channels the row loop reads; the 16-bit colour models
    // are reduced first.
    if (!indexed && !rgba) converted = ToRGBA(src);
    const Image& img = indexed || rgba ? src : converted;

    const std::uint32_t w = static_cast<std::uint32_t>(img.Width());
    const std::uint32_t h = static_cast<std::uint32_t>(img.Height());
    const std::uint32_t bpp = indexed ? 8 : 24;
    // Rows are padded to a multiple of 4 bytes: 5 pixels at 24 bits take 15 bytes, stored as 16.
    const std::uint32_t rowBytes = (w * bpp / 8 + 3) & ~3u;
    const std::uint32_t paletteBytes = indexed ? 256 * 4 : 0;
    const std::uint32_t offset = kFileHeader + kInfoHeader + paletteBytes;
    // Summed in 64 bits so that a size beyond the 32-bit header field is noticed before it is
    // narrowed.
    const unsigned long long fileSize = offset + static_cast<unsigned long long>(rowBytes) * h;
    if (fileSize > 0xffffffffULL) Fail("bmp: image too large");

    std::vector<std::uint8_t> head(offset, 0);
    head[0] = 'B';
    head[1] = 'M';
    Put32(&head[2], static_cast<std::uint32_t>(fileSize));
    Put32(&head[10], offset);
    Put32(&head[14], kInfoHeader);
    Put32(&head[18], w);
    Put32(&head[22], h);  // positive: rows bottom-up
    Put16(&head[26], 1);
    Put16(&head[28], bpp);
    Put32(&head[34], rowBytes * h);
    if (indexed) {
        Put32(&head[46], 256);
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint8_t* e = &head[kFileHeader + kInfoHeader + 4 * i];
            if (img.Model == ColorModel::Gray) {
                e[0] = e[1] = e[2] = static_cast<std::uint8_t>(i);
            } else if (i < img.Palette.size()) {
                // Table entries are stored blue, green, red. Those past the picture's own palette
                // keep the zeros of head and read as black.
                e[0] = img.Palette[i][2];
                e[1] = img.Palette[i][1];
                e[2] = img.Palette[i][0];
            }
        }
    }
    out.Write(head);

    // Reused for each row; the loops write only the pixel bytes, so the padding stays zero.
    std::vector<std::uint8_t> row(rowBytes, 0);
    for (int y = img.Bounds.Y1 - 1; y >= img.Bounds.Y0; --y) {
        const std::uint8_t* p = img.Pix.data() + img.Offset(img.Bounds.X0, y);
        if (indexed) {
            std::memcpy(row.data(), p, w);
        } else {
            for (std::uint32_t x = 0; x < w; ++x) {
                row[3 * x] = p[4 * x + 2];
                row[3 * x + 1] = p[4 * x + 1];
                row[3 * x + 2] = p[4 * x];
            }
        }
        out.Write(row);
    }
}

bool LooksLikeBMP(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= 2 && bytes[0] == 'B' && bytes[1] == 'M';
}

Image DecodeBMP(std::span<const std::uint8_t> b) {
    if (b.size() < kFileHeader + kInfoHeader || !LooksLikeBMP(b)) Fail("bmp: invalid format");
    const std::uint32_t offset = Get32(&b[10]);
    const std::uint32_t infoSize = Get32(&b[14]);
    const std::int32_t w = static_cast<std::int32_t>(Get32(&b[18]));
    const std::int32_t rawH = static_cast<std::int32_t>(Get32(&b[22]));
    const std::uint32_t bpp = Get16(&b[28]);
    const std::uint32_t compression = Get32(&b[30]);
    if (infoSize < kInfoHeader || w <= 0 || rawH == 0 || rawH == INT32_MIN || w > 65535) {
        Fail("bmp: invalid format");
    }
    if (compression != 0 || (bpp != 8 && bpp != 24 && bpp != 32)) {
        Fail("bmp: unsupported feature: {}-bit, compression {}", bpp, compression);
    }
    // A negative height marks rows stored from the top down.
    const bool topDown = rawH < 0;
    const std::int64_t h = topDown ? -static_cast<std::int64_t>(rawH) : rawH;
    if (h > 65535) Fail("bmp: invalid format");
    const std::uint64_t rowBytes = (static_cast<std::uint64_t>(w) * bpp / 8 + 3) & ~std::uint64_t{3};
    // The offset is tested first so that the subtraction cannot wrap. With both sides at most
    // 65535, the product fits easily in 64 bits.
    if (offset > b.size() || rowBytes * h > b.size() - offset) Fail("bmp: truncated file");

    const Rect bounds{0, 0, w, static_cast<int>(h)};
    Image img = NewImage(bpp == 8 ? ColorModel::Paletted : ColorModel::RGBA, bounds);
    if (bpp == 8) {
        std::uint32_t colors = Get32(&b[46]);
        // A count of 0 stands for the full 256 colours, and larger counts are cut to what an 8-bit
        // index can reach.
        if (colors == 0 || colors > 256) colors = 256;
        const std::size_t table = kFileHeader + infoSize;
        // The table must end by the pixel offset, already known to lie within the file, which
        // keeps the reads below in range.
        if (table + 4ull * colors > offset) Fail("bmp: invalid format");
        for (std::uint32_t i = 0; i < colors; ++i) {
            const std::uint8_t* e = &b[table + 4 * i];
            img.Palette.push_back({e[2], e[1], e[0], 255});
        }
    }
    for (std::int64_t r = 0; r < h; ++r) {
        const std::uint8_t* src = &b[offset + rowBytes * r];
        // In a bottom-up file of 3 rows, the first stored row (r = 0) lands at y = 2.
        const int y = static_cast<int>(topDown ? r : h - 1 - r);
        std::uint8_t* dst = img.Pix.data() + img.Offset(0, y);
        if (bpp == 8) {
            std::memcpy(dst, src, static_cast<std::size_t>(w));
            continue;
        }
        // In 32-bit files the fourth byte of each pixel is skipped and the result is made opaque.
        const int step = static_cast<int>(bpp / 8);
        for (int x = 0; x < w; ++x) {
            dst[4 * x] = src[step * x + 2];
            dst[4 * x + 1] = src[step * x + 1];
            dst[4 * x + 2] = src[step * x];
            dst[4 * x + 3] = 255;
        }
    }
    return img;
}

}  // namespace stiltwork::io
