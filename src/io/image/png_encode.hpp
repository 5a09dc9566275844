#pragma once
// The two PNG encoders of layer files and pictures. Both favour speed the way layer files need
// it: no scanline filtering (filter type None on every row), the compressed stream cut into
// 32 KiB IDAT chunks, and only IHDR, PLTE, tRNS, IDAT and IEND chunks.
//
// EncodeRGB: the layer encoder for colour canvases. RGBA-like pictures are written as 8-bit
// truecolour without alpha (colour type 2), three bytes per pixel taken from the first three
// bytes of each 4-byte pixel: the canvas keeps its alpha byte unused.
// EncodePNG: the general encoder. RGBA-like pictures keep their alpha (colour type 6) unless
// every pixel is opaque.
// Gray, 16-bit gray, paletted and 16-bit colour pictures are written the standard way by both.
#include "io/image/byte_sink.hpp"
#include "io/image/image.hpp"

namespace stiltwork::io {

// Runs: the run-length deflate of layer images (RunDeflate), several times faster than zlib's
// level 1 on them and smaller; any picture compresses correctly with it, only slower and larger
// where it is not made of runs.
enum class Compression { Default, None, BestSpeed, BestCompression, Runs };

// zlib level of a compression setting: 9, 1, 0 or zlib's default (level 1 for Runs).
int ZlibLevel(Compression c);

void EncodeRGB(ByteSink& out, const Image& img, Compression c = Compression::BestSpeed);
void EncodePNG(ByteSink& out, const Image& img, Compression c = Compression::BestSpeed);

}  // namespace stiltwork::io
