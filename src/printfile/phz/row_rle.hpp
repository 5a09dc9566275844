#pragma once
// The row-wise 7-bit gray run-length code of ".phz" (and ".fdg") layers: runs end at every
// code change, at every row end and before the middle column of every row.
#include "printfile/binary.hpp"
#include "printfile/image.hpp"

namespace stiltwork::printfile::phz {

struct EncodedRows {
    Bytes data;
    std::uint64_t litPixels = 0;  // pixels whose code is not 0
};

// The code of a gray pixel: the top seven bits, limited to 124 (a value byte of 0xFC).
inline std::uint8_t RowCode(std::uint8_t gray) {
    const std::uint8_t code = gray >> 1;
    return code > 124 ? 124 : code;
}

EncodedRows EncodeRows(const GrayImage& image);

// Fails unless the stream covers exactly width x height pixels; a stream that would run past
// the image is counted, never written beyond it.
GrayImage DecodeRows(std::span<const std::uint8_t> data, int width, int height);

}  // namespace stiltwork::printfile::phz
