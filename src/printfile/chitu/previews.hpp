#pragma once
// The RGB15 previews of ".ctb", ".phz" and ".fdg" files: a 32-byte record followed at once by
// its run-length coded image.
#include "printfile/binary.hpp"
#include "printfile/image.hpp"
#include "printfile/printable.hpp"

#include <optional>

namespace stiltwork::printfile::chitu {

// Places the large preview, then the small one, from offset on: each preview the print has
// takes its record followed by its image. A missing or empty preview takes no room and its
// offset stays 0, so records never overlap. Returns the offset after the previews.
std::uint32_t PlacePreviews(FileImage& image, const Printable& printable, std::uint32_t offset,
                            std::uint32_t& previewHigh, std::uint32_t& previewLow);

// Reads the preview whose record is at offset; nothing when the offset is 0.
std::optional<RgbaImage> ReadPreview(std::span<const std::uint8_t> file, std::uint32_t offset, const char* what);

}  // namespace stiltwork::printfile::chitu
