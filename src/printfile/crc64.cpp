/*
 * Computes a 64-bit checksum one byte at a time through a 256-entry table that is built at compile
 * time.
 */
#include "printfile/crc64.hpp"

#include <array>

namespace stiltwork::printfile {

namespace {

constexpr std::uint64_t kReflectedPoly = 0xC96C5795D7870F42ull;

constexpr std::array<std::uint64_t, 256> MakeTable() {
    std::array<std::uint64_t, 256> table{};
    for (std::uint64_t i = 0; i < 256; ++i) {
        std::uint64_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ kReflectedPoly : c >> 1;
        table[i] = c;
    }
    return table;
}

constexpr auto kTable = MakeTable();

}  // namespace

// An empty span gives 0, since the all-ones start value is inverted back on return.
std::uint64_t Crc64(std::span<const std::uint8_t> bytes) {
    std::uint64_t crc = ~std::uint64_t{0};
    for (std::uint8_t b : bytes) crc = kTable[(crc ^ b) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

}  // namespace stiltwork::printfile
