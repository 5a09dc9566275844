#include "printfile/fdg/fdg_cipher.hpp"

#include "printfile/chitu/keystream.hpp"

namespace stiltwork::printfile::fdg {

namespace {

// Fixed by the printers' firmware; every FDG file shares them.
constexpr std::uint32_t kA = 0x1DCB76C3;
constexpr std::uint32_t kB = 0x257E2431;
constexpr std::uint32_t kC = 0x110BDACD;
constexpr std::uint32_t kM = 0x82391EFD;

}  // namespace

void CipherLayer(std::uint32_t seed, std::uint32_t layerIndex, std::span<std::uint8_t> bytes) {
    if (seed == 0) return;
    const std::uint32_t step = (seed - kA) ^ kB;
    chitu::XorKeystream(step * (layerIndex ^ kC) * kM, step, bytes);
}

}  // namespace stiltwork::printfile::fdg
