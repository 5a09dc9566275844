/*
 * Works in place on its own copy of the key; a tail shorter than four bytes uses the word's low
 * bytes.
 */
#include "printfile/chitu/keystream.hpp"

#include <cstddef>

namespace stiltwork::printfile::chitu {

void XorKeystream(std::uint32_t key, std::uint32_t step, std::span<std::uint8_t> bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] ^= static_cast<std::uint8_t>(key >> (8 * (i % 4)));
        if (i % 4 == 3) key += step;
    }
}

}  // namespace stiltwork::printfile::chitu
