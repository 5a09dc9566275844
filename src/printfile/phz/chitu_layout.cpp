#include "printfile/phz/chitu_layout.hpp"

#include "printfile/crc64.hpp"
#include "printfile/layers.hpp"
#include "printfile/phz/row_rle.hpp"
#include "printfile/rgb15.hpp"

namespace stiltwork::printfile::phz {

std::uint32_t PlacePreviews(FileImage& image, const Printable& printable, std::uint32_t offset,
                            std::uint32_t& previewHigh, std::uint32_t& previewLow) {
    previewHigh = previewLow = 0;
    for (auto [type, field] : {std::pair{PreviewHuge, &previewHigh}, std::pair{PreviewTiny, &previewLow}}) {
        auto preview = printable.Preview(type);
        if (!preview || preview->Empty()) continue;
        Bytes encoded = EncodeRgb15(*preview);
        if (encoded.empty()) continue;
        ctb::PreviewRecord record{};
        record.ResolutionX = static_cast<std::uint32_t>(preview->width);
        record.ResolutionY = static_cast<std::uint32_t>(preview->height);
        record.ImageOffset = offset + sizeof(ctb::PreviewRecord);
        record.ImageLength = static_cast<std::uint32_t>(encoded.size());
        *field = offset;
        image.PlaceRecord(offset, record);
        image.Place(record.ImageOffset, encoded);
        offset = record.ImageOffset + record.ImageLength;
    }
    return offset;
}

std::optional<RgbaImage> ReadPreview(std::span<const std::uint8_t> file, std::uint32_t offset, const char* what) {
    if (offset == 0) return std::nullopt;
    auto record = ReadRecord<ctb::PreviewRecord>(file, offset, what);
    auto bytes = SliceOf(file, record.ImageOffset, record.ImageLength, what);
    if (record.ResolutionX > INT32_MAX || record.ResolutionY > INT32_MAX) Fail("{}: size out of range", what);
    return DecodeRgb15(bytes, static_cast<int>(record.ResolutionX), static_cast<int>(record.ResolutionY));
}

std::string MachineName(const Printable& printable) {
    auto value = printable.Metadata("Machine");
    if (!value) return "default";
    if (const auto* text = std::get_if<std::string>(&*value)) return *text;
    return "";
}

std::vector<LayerResult> EncodeAllLayers(const Printable& printable) {
    const printfile::Size size = printable.Size();
    if (size.X < 0 || size.Y < 0 || size.Layers < 0) Fail("invalid print size");
    if (static_cast<std::uint64_t>(size.X) * static_cast<std::uint64_t>(size.Y) > kMaxLayerPixels) {
        Fail("layer image of {}x{} pixels is too large", size.X, size.Y);
    }
    std::vector<LayerResult> layers(static_cast<size_t>(size.Layers));
    WithAllLayers(printable, [&](const Printable& p, int index) {
        const GrayImage picture = p.LayerImage(index);
        if (picture.width != size.X || picture.height != size.Y) {
            Fail("layer {}: image is {}x{}, expected {}x{}", index, picture.width, picture.height, size.X, size.Y);
        }
        EncodedRows encoded = EncodeRows(picture);
        LayerResult& result = layers[static_cast<size_t>(index)];
        result.crc = Crc64(encoded.data);
        result.litPixels = encoded.litPixels;
        result.stream = std::move(encoded.data);
        result.z = p.LayerZ(index);
        result.exposure = p.LayerExposure(index);
    });
    return layers;
}

}  // namespace stiltwork::printfile::phz
