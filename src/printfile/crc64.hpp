#pragma once
// CRC-64/XZ (ECMA-182 polynomial, reflected, all-ones initial and final value): how the
// ChiTu-family writers recognise identical layer images.
#include <cstdint>
#include <span>

namespace stiltwork::printfile {

std::uint64_t Crc64(std::span<const std::uint8_t> bytes);

}  // namespace stiltwork::printfile
