#pragma once
// The keystream that ChiTu-family printers expect over every layer's run-length bytes, keyed
// by the file's seed and the layer's index. Applying it twice restores the bytes.
#include <cstdint>
#include <span>

namespace stiltwork::printfile::ctb {

void CipherLayer(std::uint32_t seed, std::uint32_t layerIndex, std::span<std::uint8_t> bytes);

}  // namespace stiltwork::printfile::ctb
