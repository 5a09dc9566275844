#include "printfile/phz/keystream.hpp"

#include "printfile/chitu/keystream.hpp"

namespace stiltwork::printfile::phz {

namespace {

// Fixed by the printers' firmware; every PHZ file shares them.
constexpr std::uint32_t kP = 0x4324;
constexpr std::uint32_t kX = 0x3FAD2212;
constexpr std::uint32_t kM1 = 0x4910913D;
constexpr std::uint32_t kM2 = 0x34A32231;

}  // namespace

void CipherLayer(std::uint32_t seed, std::uint32_t layerIndex, std::span<std::uint8_t> bytes) {
    if (seed == 0) return;
    const std::uint32_t s = seed % kP;
    chitu::XorKeystream(s * (layerIndex ^ kX) * kM1, s * kM2, bytes);
}

}  // namespace stiltwork::printfile::phz
