#pragma once
// The layer table of ".ctb" files and of ".fdg" files, which take it over: one 36-byte record
// per layer pointing at the layer's enciphered stream and, from version 3 on, an 84-byte
// image-info record right before each stream.
#include "printfile/chitu/layer_result.hpp"
#include "printfile/ctb/ctb_records.hpp"

#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace stiltwork::printfile::ctb {

// A format's layer cipher: (seed, layer index, bytes), its own inverse.
using LayerCipher = void (*)(std::uint32_t, std::uint32_t, std::span<std::uint8_t>);

struct LayerTable {
    std::vector<LayerRecord> records;
    std::vector<std::optional<ImageInfo>> infos;
    std::vector<std::shared_ptr<const Bytes>> streams;  // deciphered
};

// Reads count records from layerDefs on, each layer's stream deciphered with its index. An
// image-info record (version > 2) that does not lie inside the file is ignored: the layer
// record alone still describes the layer. Errors name the format.
LayerTable ReadLayerTable(std::span<const std::uint8_t> file, std::uint32_t layerDefs, std::uint32_t count,
                          std::uint32_t version, std::uint32_t seed, LayerCipher cipher, const std::string& format);

// Places the records from layerDefs on and then, layer after layer, the image-info record
// (when infoSize is not 0) and the layer's stream, which is already enciphered. Returns the
// lit pixels of all layers.
std::uint64_t PlaceLayerTable(FileImage& image, std::uint32_t layerDefs, const std::vector<chitu::LayerResult>& layers,
                              std::uint32_t infoSize, const std::string& format);

}  // namespace stiltwork::printfile::ctb
