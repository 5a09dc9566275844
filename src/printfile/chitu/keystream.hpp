#pragma once
// The keystream of the ChiTu-family layer ciphers: every format XORs a layer's bytes with a
// 32-bit key word that steps after every fourth byte; formats differ only in how the seed and
// the layer index pick the starting word and the step. Applying it twice restores the bytes.
#include <cstdint>
#include <span>

namespace stiltwork::printfile::chitu {

// Byte i is XORed with byte (i mod 4) of the key word, least significant first; the word
// grows by step after every fourth byte (wrapping).
void XorKeystream(std::uint32_t key, std::uint32_t step, std::span<std::uint8_t> bytes);

}  // namespace stiltwork::printfile::chitu
