#include "printfile/ctb/ctb_cipher.hpp"

#include "printfile/chitu/keystream.hpp"

namespace stiltwork::printfile::ctb {

namespace {

// Fixed by the printers' firmware; every CTB file shares them.
constexpr std::uint32_t kM1 = 0x2D83CDAC;
constexpr std::uint32_t kA1 = 0xD8A83423;
constexpr std::uint32_t kM2 = 0x1E1530CD;
constexpr std::uint32_t kA2 = 0xEC3D47CD;

}  // namespace

void CipherLayer(std::uint32_t seed, std::uint32_t layerIndex, std::span<std::uint8_t> bytes) {
    if (seed == 0) return;
    const std::uint32_t seedKey = seed * kM1 + kA1;
    chitu::XorKeystream((layerIndex * kM2 + kA2) * seedKey, seedKey, bytes);
}

}  // namespace stiltwork::printfile::ctb
