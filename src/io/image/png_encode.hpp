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

enum class Compression { Default, None, BestSpeed, BestCompression };

// zlib level of a compression setting: 9, 1, 0 or zlib's default.
int ZlibLevel(Compression c);

void EncodeRGB(ByteSink& out, const Image& img, Compression c = Compression::BestSpeed);
void EncodePNG(ByteSink& out, const Image& img, Compression c = Compression::BestSpeed);

}  // namespace stiltwork::io
