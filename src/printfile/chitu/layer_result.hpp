#pragma once
// What a layer encoder hands to the ChiTu-family writers: the layer's coded (and, where the
// format wants it, enciphered) bytes with the facts its records need.
#include "printfile/binary.hpp"
#include "printfile/printable.hpp"

#include <cstdint>

namespace stiltwork::printfile::chitu {

struct LayerResult {
    Bytes stream;
    std::uint64_t crc = 0;        // of the plain stream, where the writer shares repeated layers
    std::uint64_t litPixels = 0;  // pixels whose code is not 0
    float z = 0;
    printfile::Exposure exposure;
};

}  // namespace stiltwork::printfile::chitu
