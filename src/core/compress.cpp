/*
 * Turns whole buffers into raw DEFLATE streams and back, through libdeflate except for
 * Huffman-only coding, which zlib does. Compression asks the library for an upper bound on the
 * output and trims afterwards; decompression guesses a size and retries with more room. Failures
 * the libraries report are thrown as Error.
 */
#include "core/compress.hpp"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <memory>

#include "core/error.hpp"

namespace stiltwork::core {
namespace {

// Huffman-only coding has no libdeflate equivalent; zlib's strategy gives it.
std::string DeflateHuffmanOnly(std::string_view data) {
    z_stream zs{};
    // Negative window bits (-15) make zlib write a bare stream with a 32 KB window, without the
    // header and checksum it adds otherwise.
    if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_HUFFMAN_ONLY) != Z_OK) {
        Fail("cannot compress buffer {}", "deflate init failed");
    }
    std::string out(deflateBound(&zs, data.size()), '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = uInt(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = uInt(out.size());
    // Nothing here loops to supply more room, so the stream has to end in this one call; any
    // result but Z_STREAM_END counts as failure.
    int rc = deflate(&zs, Z_FINISH);
    std::size_t written = zs.total_out;
    // Frees zlib's state before rc is examined, because Fail throws past this point.
    deflateEnd(&zs);
    if (rc != Z_STREAM_END) Fail("cannot compress buffer {}", zError(rc));
    out.resize(written);
    return out;
}

struct CompressorFree {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};
struct DecompressorFree {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

}  // namespace

std::string Deflate(std::string_view data, int level) {
    if (level < -2 || level > 9) Fail("cannot use flate invalid compression level {}", level);
    if (level == -2) return DeflateHuffmanOnly(data);
    if (level == -1) level = 6;
    std::unique_ptr<libdeflate_compressor, CompressorFree> c(libdeflate_alloc_compressor(level));
    if (!c) Fail("cannot compress buffer {}", "out of memory");
    std::string out(libdeflate_deflate_compress_bound(c.get(), data.size()), '\0');
    std::size_t n = libdeflate_deflate_compress(c.get(), data.data(), data.size(), out.data(), out.size());
    // Zero is unambiguous: even empty input compresses to a non-empty stream.
    if (n == 0) Fail("cannot compress buffer {}", "output does not fit");
    out.resize(n);
    return out;
}

std::string Inflate(std::string_view data, std::size_t limit) {
    std::unique_ptr<libdeflate_decompressor, DecompressorFree> d(libdeflate_alloc_decompressor());
    if (!d) Fail("cannot decompress buffer {}", "out of memory");
    // The inflated size is not stored, so guess and grow. Pages of the buffer that the stream
    // never reaches are not touched, so a generous guess costs little.
    std::size_t capacity = std::min(limit, std::max<std::size_t>(4 * data.size(), 1 << 16));
    // Each try decodes from the start again. A 10,000-byte stream gets 65,536 bytes, then 262,144,
    // then 1,048,576, and so on up to limit.
    for (;;) {
        // Plain new leaves the bytes uninitialised; make_unique would zero them and so touch every
        // page.
        std::unique_ptr<char[]> buffer(new char[capacity]);
        std::size_t n = 0;
        libdeflate_result r =
            libdeflate_deflate_decompress(d.get(), data.data(), data.size(), buffer.get(), capacity, &n);
        if (r == LIBDEFLATE_SUCCESS) return std::string(buffer.get(), n);
        if (r != LIBDEFLATE_INSUFFICIENT_SPACE) Fail("cannot decompress buffer {}", "corrupt or truncated stream");
        if (capacity >= limit) {
            Fail("cannot decompress buffer {}", fmt::format("output larger than {} bytes", limit));
        }
        // Comparing with limit / 4 keeps the multiplication from overflowing and makes the last
        // try exactly limit bytes.
        capacity = capacity > limit / 4 ? limit : capacity * 4;
    }
}

}  // namespace stiltwork::core
