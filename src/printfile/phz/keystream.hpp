#pragma once
// The layer cipher of ".phz" files: the ChiTu-family keystream with the Phrozen key schedule.
#include <cstdint>
#include <span>

namespace stiltwork::printfile::phz {

// A seed of 0 leaves the bytes as they are; applying the cipher twice restores them.
void CipherLayer(std::uint32_t seed, std::uint32_t layerIndex, std::span<std::uint8_t> bytes);

}  // namespace stiltwork::printfile::phz
