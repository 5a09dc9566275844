#pragma once
// Pixel access for the packed 3-bit canvases, which hold the printer's native frame format.
//
// Plain 3-bit: pixel n takes bits 3n..3n+2 of the buffer read as one big-endian bit string, so
// pixels at bit positions 6 and 7 of a byte straddle into the next byte.
// 3-bit with alpha: every 8 pixels take 4 bytes, the first three packed as above and the
// fourth 255 once the group's last pixel has been written.
#include <cstddef>
#include <cstdint>

namespace stiltwork::slicer::raster {

// Reads 0..7.
std::uint8_t Get3bit(const std::uint8_t* buf, std::size_t n);
// Stores the two-level form of an 8-bit value: 7 when v >= 100, else 0.
void Set3bit(std::uint8_t* buf, std::size_t n, std::uint8_t v);

std::uint8_t Get3bitAlpha(const std::uint8_t* buf, std::size_t n);
// Stores the top three bits of an 8-bit value (v >> 5); pixel 7 of a group also sets the
// group's fourth byte to 255.
void Set3bitAlpha(std::uint8_t* buf, std::size_t n, std::uint8_t v);

// Raw 3-bit field access at a bit offset from the start of buf (big-endian bit order).
std::uint8_t GetBits3(const std::uint8_t* buf, std::size_t bit);
void PutBits3(std::uint8_t* buf, std::size_t bit, std::uint8_t v);

}  // namespace stiltwork::slicer::raster
