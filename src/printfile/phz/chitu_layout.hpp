#pragma once
// Pieces shared by the ChiTu-family writers of this folder and of ".fdg": previews placed
// after the header, the machine name of a print, and the per-layer results of the encoders.
#include "printfile/binary.hpp"
#include "printfile/ctb/ctb_records.hpp"
#include "printfile/printable.hpp"

#include <optional>
#include <string>

namespace stiltwork::printfile::phz {

// Places the large preview, then the small one, from offset on: each preview the print has
// takes its record followed by its image. A missing or empty preview takes no room and its
// offset stays 0, so records never overlap. Returns the offset after the previews.
std::uint32_t PlacePreviews(FileImage& image, const Printable& printable, std::uint32_t offset,
                            std::uint32_t& previewHigh, std::uint32_t& previewLow);

// Reads the preview whose record is at offset; nothing when the offset is 0.
std::optional<RgbaImage> ReadPreview(std::span<const std::uint8_t> file, std::uint32_t offset, const char* what);

// The metadata "Machine" when it is text, "default" without it, empty for any other type.
std::string MachineName(const Printable& printable);

// Vendor headers keep these fields as positive numbers; a negative one stands for the default.
inline float OrDefault(float value, float fallback) { return value < 0 ? fallback : value; }

// Layer images are coded line by line; no printer has more pixels than this.
inline constexpr std::uint64_t kMaxLayerPixels = 0x0FFFFFFF;

struct LayerResult {
    Bytes stream;
    std::uint64_t crc = 0;
    std::uint64_t litPixels = 0;
    float z = 0;
    printfile::Exposure exposure;
};

// Encodes every layer in parallel with the row-wise code; streams are plain.
std::vector<LayerResult> EncodeAllLayers(const Printable& printable);

}  // namespace stiltwork::printfile::phz
