/*
 * Writes and reads previews as a record plus a run-length coded image. Writing moves one offset
 * through both previews and reports each record's place through the caller's header fields;
 * reading follows such an offset back to the image.
 */
#include "printfile/chitu/previews.hpp"

#include "printfile/chitu/records.hpp"
#include "printfile/rgb15.hpp"

#include <climits>
#include <utility>

namespace stiltwork::printfile::chitu {

std::uint32_t PlacePreviews(FileImage& image, const Printable& printable, std::uint32_t offset,
                            std::uint32_t& previewHigh, std::uint32_t& previewLow) {
    // Cleared first, because a skipped preview never reaches the assignment below.
    previewHigh = previewLow = 0;
    for (auto [type, field] : {std::pair{PreviewHuge, &previewHigh}, std::pair{PreviewTiny, &previewLow}}) {
        auto preview = printable.Preview(type);
        if (!preview || preview->Empty()) continue;
        Bytes encoded = EncodeRgb15(*preview);
        // An image that codes to nothing is skipped like a missing one.
        if (encoded.empty()) continue;
        PreviewRecord record{};
        record.ResolutionX = static_cast<std::uint32_t>(preview->width);
        record.ResolutionY = static_cast<std::uint32_t>(preview->height);
        record.ImageOffset = offset + sizeof(PreviewRecord);
        record.ImageLength = static_cast<std::uint32_t>(encoded.size());
        *field = offset;
        image.PlaceRecord(offset, record);
        image.Place(record.ImageOffset, encoded);
        // No alignment is added: a record at 112 with 50 coded bytes has its image at 144, and the
        // next record starts at 194.
        offset = record.ImageOffset + record.ImageLength;
    }
    return offset;
}

std::optional<RgbaImage> ReadPreview(std::span<const std::uint8_t> file, std::uint32_t offset, const char* what) {
    if (offset == 0) return std::nullopt;
    auto record = ReadRecord<PreviewRecord>(file, offset, what);
    auto bytes = SliceOf(file, record.ImageOffset, record.ImageLength, what);
    // The decoder takes int sizes, so larger values must fail before the casts.
    if (record.ResolutionX > INT32_MAX || record.ResolutionY > INT32_MAX) Fail("{}: size out of range", what);
    return DecodeRgb15(bytes, static_cast<int>(record.ResolutionX), static_cast<int>(record.ResolutionY));
}

}  // namespace stiltwork::printfile::chitu
