/*
 * Reads and writes 3-bit pixels in a byte buffer. GetBits3 and PutBits3 do the bit work at a given
 * offset; the pixel functions turn a pixel number into that offset and reduce 8-bit values before
 * storing. Writes rewrite whole bytes shared with neighbouring pixels, so two threads must not
 * write adjacent pixels at once.
 */
#include "slicer/raster/packed_bits.hpp"

namespace stiltwork::slicer::raster {

std::uint8_t GetBits3(const std::uint8_t* buf, std::size_t bit) {
    const std::size_t i = bit / 8;
    const unsigned p = bit % 8;
    if (p <= 5) return (buf[i] >> (5 - p)) & 7;
    // The field runs over into the top of the next byte.
    const unsigned inFirst = 8 - p;  // 2 or 1 bits
    // Pixel 2 starts at bit 6: two bits come from byte 0 and one from the top of byte 1.
    const unsigned inNext = 3 - inFirst;
    const unsigned high = buf[i] & ((1u << inFirst) - 1);
    const unsigned low = buf[i + 1] >> (8 - inNext);
    return static_cast<std::uint8_t>(high << inNext | low);
}

void PutBits3(std::uint8_t* buf, std::size_t bit, std::uint8_t v) {
    // Stray high bits would otherwise spill into the neighbouring pixels.
    v &= 7;
    const std::size_t i = bit / 8;
    const unsigned p = bit % 8;
    if (p <= 5) {
        const unsigned shift = 5 - p;
        buf[i] = static_cast<std::uint8_t>((buf[i] & ~(7u << shift)) | (v << shift));
        return;
    }
    const unsigned inFirst = 8 - p;
    const unsigned inNext = 3 - inFirst;
    const unsigned firstMask = (1u << inFirst) - 1;
    buf[i] = static_cast<std::uint8_t>((buf[i] & ~firstMask) | (v >> inNext));
    const unsigned nextShift = 8 - inNext;
    const unsigned nextMask = ((1u << inNext) - 1) << nextShift;
    buf[i + 1] = static_cast<std::uint8_t>((buf[i + 1] & ~nextMask) | ((v & ((1u << inNext) - 1)) << nextShift));
}

std::uint8_t Get3bit(const std::uint8_t* buf, std::size_t n) { return GetBits3(buf, 3 * n); }

void Set3bit(std::uint8_t* buf, std::size_t n, std::uint8_t v) { PutBits3(buf, 3 * n, v >= 100 ? 7 : 0); }

std::uint8_t Get3bitAlpha(const std::uint8_t* buf, std::size_t n) { return GetBits3(buf + (n / 8) * 4, 3 * (n % 8)); }

void Set3bitAlpha(std::uint8_t* buf, std::size_t n, std::uint8_t v) {
    std::uint8_t* group = buf + (n / 8) * 4;
    // Pixel 7 ends at bit 23, so no field reaches the group's fourth byte.
    PutBits3(group, 3 * (n % 8), static_cast<std::uint8_t>(v >> 5));
    if (n % 8 == 7) group[3] = 255;
}

}  // namespace stiltwork::slicer::raster
