/*
 * Turns pictures and height lists into bytes for the disk or a remote sender, and decodes both
 * again. A save completes the file name, then either encodes into a string for Remote::Post or
 * streams the encoder through WriteReplacing into a file. Layers saved as PNG go through
 * EncodeLayer, other PNG pictures through the general encoder. In the other direction ReadImage
 * picks a decoder and ReadPix narrows its result to Gray or RGBA.
 */
#include "io/image/layer_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>

#include "core/error.hpp"
#include "core/log.hpp"
#include "core/new_files.hpp"
#include "io/image/bmp.hpp"
#include "io/image/byte_sink.hpp"
#include "io/image/convert.hpp"
#include "io/image/png_decode.hpp"
#include "io/image/png_encode.hpp"

namespace stiltwork::io {
namespace {

// Harmless to repeat, so a name completed here may be completed again by a later save. The
// comparison is case-sensitive: "a.PNG" becomes "a.PNG.png".
std::string WithSuffix(const std::string& path, std::string_view suffix) {
    if (path.size() >= suffix.size() && path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0) {
        return path;
    }
    return path + std::string(suffix);
}

// Writes through a new file beside the name (created new, never through a link) and renames
// it into place. A failed write removes the partial file, so no half picture is left for a
// later package to pick up.
template <class Encode>
void WriteReplacing(const std::string& path, mode_t mode, Encode encode) {
    core::ReplaceFile(path, mode, [&](int fd) {
        FileSink sink(fd);
        encode(sink);
        // FileSink has no destructor that drains its buffer, so without this call the last bytes
        // would be missing from the renamed file.
        sink.Flush();
    });
}

// Gray layers keep their form; every other canvas is written as RGB. Layers are made of runs.
void EncodeLayer(ByteSink& out, const Image& img) {
    if (img.Model == ColorModel::Gray) EncodePNG(out, img, Compression::Runs);
    else EncodeRGB(out, img, Compression::Runs);
}

void PutBig32(std::string& out, std::uint32_t v) {
    // Highest byte first, whatever the machine's byte order: 0x3F800000 goes out as 3F 80 00 00.
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<char>(v >> s));
}

std::vector<std::uint8_t> ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) Fail("open {}: {}", path, std::strerror(errno));
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

void Remote::Post(const std::string& path, std::string bytes) const {
    // Calling an empty std::function would throw std::bad_function_call; this names the
    // destination instead.
    if (!Send) Fail("cannot send {}: no network transfer available", Base + path);
    Send(Base + path, std::move(bytes));
}

void TransferAndSaveLayer(ExportKind kind, const std::string& path, const Image& img, const Remote& remote) {
    // Kind 1 keeps the bare name: a remote gets it unchanged, while on disk SaveLayer still adds
    // ".png".
    std::string name = path;
    if (kind == ExportPNG) name = WithSuffix(path, ".png");
    if (kind == ExportBMP) name = WithSuffix(path, ".bmp");
    if (!remote.Empty()) {
        remote.Post(name, LayerString(img));
        return;
    }
    if (kind == ExportBMP) SaveBMP(name, img);
    else SaveLayer(name, img);
}

void SaveLayer(const std::string& path, const Image& img) {
    WriteReplacing(WithSuffix(path, ".png"), 0666, [&](ByteSink& s) { EncodeLayer(s, img); });
}

void SavePNG(const std::string& path, const Image& img) {
    WriteReplacing(WithSuffix(path, ".png"), 0666, [&](ByteSink& s) { EncodePNG(s, img, Compression::BestSpeed); });
}

void SaveBMP(const std::string& path, const Image& img) {
    WriteReplacing(WithSuffix(path, ".bmp"), 0666, [&](ByteSink& s) { EncodeBMP(s, img); });
}

void SaveImage(const std::string& path, const Image& img, const Remote& remote) {
    const std::string name = WithSuffix(path, ".png");
    if (!remote.Empty()) {
        remote.Post(name, PNGString(img));
        return;
    }
    SavePNG(name, img);
}

std::string LayerString(const Image& img) {
    StringSink s;
    EncodeLayer(s, img);
    // A plain return does not move a member of a local, so the explicit move saves copying the
    // whole encoded picture.
    return std::move(s.out);
}

std::string PNGString(const Image& img) {
    StringSink s;
    EncodePNG(s, img, Compression::BestSpeed);
    return std::move(s.out);
}

std::string EncodeElevation(std::span<const float> heights) {
    std::string out;
    out.reserve(5 + 5 * heights.size());
    const std::size_t n = heights.size();
    // The shortest MessagePack header that holds the count: 3 heights give the single byte 93, 300
    // heights give DC 01 2C.
    if (n < 16) {
        out.push_back(static_cast<char>(0x90 | n));
    } else if (n <= 0xffff) {
        out.push_back(static_cast<char>(0xdc));
        out.push_back(static_cast<char>(n >> 8));
        out.push_back(static_cast<char>(n));
    } else {
        if (n > 0xffffffffULL) Fail("elevation list too long: {}", n);
        out.push_back(static_cast<char>(0xdd));
        PutBig32(out, static_cast<std::uint32_t>(n));
    }
    for (float h : heights) {
        out.push_back(static_cast<char>(0xca));
        PutBig32(out, std::bit_cast<std::uint32_t>(h));
    }
    return out;
}

// Accepts the three header forms EncodeElevation writes, without insisting on the shortest, then
// reads n elements of one marker byte and four value bytes, high byte first.
std::vector<float> DecodeElevation(std::span<const std::uint8_t> b) {
    auto bad = [] { Fail("elevation: not a list of float32"); };
    if (b.empty()) bad();
    std::size_t n = 0, pos = 1;
    if ((b[0] & 0xf0) == 0x90) {
        n = b[0] & 0x0f;
    } else if (b[0] == 0xdc && b.size() >= 3) {
        n = static_cast<std::size_t>(b[1]) << 8 | b[2];
        pos = 3;
    } else if (b[0] == 0xdd && b.size() >= 5) {
        // The top byte is widened before its shift, because as an int a value of 0x80 or more
        // would reach the sign bit.
        n = static_cast<std::size_t>(b[1]) << 24 | b[2] << 16 | b[3] << 8 | b[4];
        pos = 5;
    } else {
        bad();
    }
    // Checked before the vector is allocated, so a header cannot claim more elements than the
    // bytes could hold. Dividing avoids the overflow that 5 * n risks where size_t has 32 bits.
    if ((b.size() - pos) / 5 < n) bad();
    std::vector<float> out(n);
    for (std::size_t i = 0; i < n; ++i, pos += 5) {
        if (b[pos] != 0xca) bad();
        std::uint32_t v =
            static_cast<std::uint32_t>(b[pos + 1]) << 24 | b[pos + 2] << 16 | b[pos + 3] << 8 | b[pos + 4];
        out[i] = std::bit_cast<float>(v);
    }
    return out;
}

std::size_t SaveElevation(const std::string& path, std::span<const float> heights, const Remote& remote) {
    std::string bytes = EncodeElevation(heights);
    // Taken now because the remote branch moves the bytes away.
    const std::size_t size = bytes.size();
    if (!remote.Empty()) {
        remote.Post(path + ".meta", std::move(bytes));
        return size;
    }
    WriteReplacing(path + ".meta", 0644,
                   [&](ByteSink& s) { s.Write(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()); });
    return size;
}

Image ReadImage(const std::string& path) {
    const std::vector<std::uint8_t> bytes = ReadWhole(path);
    // The content decides, not the file's suffix.
    if (LooksLikePNG(bytes)) return DecodePNG(bytes);
    if (LooksLikeBMP(bytes)) return DecodeBMP(bytes);
    Fail("image: unknown format");
}

Image ReadPix(const std::string& path) {
    Image img = ReadImage(path);
    if (img.Model == ColorModel::Gray || img.Model == ColorModel::RGBA) return img;
    log::Add("IMG", log::Warning, path, "converted to RGBA from", ColorModelName(img.Model));
    return ToRGBA(img);
}

}  // namespace stiltwork::io
