#include "printfile/ctb/layer_table.hpp"

namespace stiltwork::printfile::ctb {

LayerTable ReadLayerTable(std::span<const std::uint8_t> file, std::uint32_t layerDefs, std::uint32_t count,
                          std::uint32_t version, std::uint32_t seed, LayerCipher cipher, const std::string& format) {
    const std::string recordWhat = format + ": layer record";
    const std::string imageWhat = format + ": layer image";
    const std::string infoWhat = format + ": image info";
    // Every layer needs its record: a count the file cannot hold is refused before anything
    // is allocated for it.
    SliceOf(file, layerDefs, std::uint64_t{count} * sizeof(LayerRecord), (format + ": layer records").c_str());
    LayerTable table;
    for (std::uint32_t i = 0; i < count; ++i) {
        auto record = ReadRecord<LayerRecord>(file, layerDefs + std::uint64_t{i} * sizeof(LayerRecord),
                                              recordWhat.c_str());
        auto bytes = SliceOf(file, record.ImageOffset, record.ImageLength, imageWhat.c_str());
        auto stream = std::make_shared<Bytes>(bytes.begin(), bytes.end());
        cipher(seed, i, *stream);
        table.streams.push_back(std::move(stream));
        std::optional<ImageInfo> info;
        if (version > 2 && record.InfoSize != 0 && record.ImageOffset >= record.InfoSize &&
            std::uint64_t{record.ImageOffset} - record.InfoSize + sizeof(ImageInfo) <= file.size()) {
            info = ReadRecord<ImageInfo>(file, record.ImageOffset - record.InfoSize, infoWhat.c_str());
        }
        table.infos.push_back(info);
        table.records.push_back(record);
    }
    return table;
}

std::uint64_t PlaceLayerTable(FileImage& image, std::uint32_t layerDefs, const std::vector<chitu::LayerResult>& layers,
                              std::uint32_t infoSize, const std::string& format) {
    std::uint64_t next = layerDefs + std::uint64_t{sizeof(LayerRecord)} * layers.size();
    std::uint64_t litPixels = 0;
    for (size_t i = 0; i < layers.size(); ++i) {
        const chitu::LayerResult& layer = layers[i];
        litPixels += layer.litPixels;
        next += infoSize;
        if (next + layer.stream.size() > UINT32_MAX) Fail("{}: file grows beyond 4 GiB", format);
        LayerRecord record{};
        record.LayerHeight = layer.z;
        record.LayerExposure = layer.exposure.LightOnTime;
        record.LayerOffTime = layer.exposure.LightOffTime;
        record.ImageOffset = static_cast<std::uint32_t>(next);
        record.ImageLength = static_cast<std::uint32_t>(layer.stream.size());
        record.InfoSize = infoSize;
        image.PlaceRecord(layerDefs + i * sizeof(LayerRecord), record);
        if (infoSize) {
            ImageInfo info{};
            info.Layer = record;
            info.TotalSize = sizeof(ImageInfo) + record.ImageLength;
            info.LiftHeight = layer.exposure.LiftHeight;
            info.LiftSpeed = layer.exposure.LiftSpeed;
            info.RetractSpeed = layer.exposure.RetractSpeed;
            info.LightPWM = layer.exposure.LightPWM;
            image.PlaceRecord(next - infoSize, info);
        }
        image.Place(next, layer.stream);
        next += layer.stream.size();
    }
    return litPixels;
}

}  // namespace stiltwork::printfile::ctb
