#pragma once
// The layer cipher of ".fdg" files: the ChiTu keystream with the Voxelab key schedule.
#include <cstdint>
#include <span>

namespace stiltwork::printfile::fdg {

// A seed of 0 leaves the bytes as they are; applying the cipher twice restores them.
void CipherLayer(std::uint32_t seed, std::uint32_t layerIndex, std::span<std::uint8_t> bytes);

}  // namespace stiltwork::printfile::fdg
