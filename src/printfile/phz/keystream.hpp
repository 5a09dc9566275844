#pragma once
// The layer ciphers of the ChiTu-family files: a keystream XOR whose 32-bit key word steps
// after every fourth byte. Formats differ only in how the seed and layer index pick the
// starting word and the step. Applying a cipher twice restores the bytes.
#include <cstdint>
#include <span>

namespace stiltwork::printfile::phz {

// Byte i is XORed with byte (i mod 4) of the key word, least significant first; the word
// grows by step after every fourth byte (wrapping).
void XorKeystream(std::uint32_t key, std::uint32_t step, std::span<std::uint8_t> bytes);

// The ".phz" key schedule; a seed of 0 leaves the bytes as they are.
void CipherLayer(std::uint32_t seed, std::uint32_t layerIndex, std::span<std::uint8_t> bytes);

}  // namespace stiltwork::printfile::phz
