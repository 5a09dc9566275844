#pragma once
// The square RGB565 previews of ".goo" headers (116 x 116 and 290 x 290): rows top to bottom,
// each pixel a big-endian word with red in the top 5 bits, green in the next 6, blue in the low 5.
#include "printfile/binary.hpp"
#include "printfile/image.hpp"

#include <optional>

namespace stiltwork::printfile::goo {

// The picture fitted into the square with its proportions kept and centred on black; an all-black
// square without one (the header has room for the previews either way).
Bytes EncodePreview(const std::optional<RgbaImage>& picture, int side);

// The square picture the words describe (side x side x 2 bytes).
RgbaImage DecodePreview(std::span<const std::uint8_t> words, int side);

}  // namespace stiltwork::printfile::goo
