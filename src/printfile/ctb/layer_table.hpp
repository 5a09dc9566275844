#pragma once
// The layer table of ".ctb" files and of ".fdg" files, which take it over: one 36-byte record
// per layer pointing at the layer's enciphered stream and, from version 3 on, an 84-byte
// image-info record right before each stream.
#include "printfile/chitu/layer_result.hpp"
#include "printfile/ctb/ctb_records.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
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

// Encodes one layer: its enciphered stream with the facts its records need.
using LayerEncoder = std::function<chitu::LayerResult(const Printable&, int)>;

// Writes a file whose layers follow its layer table: a placeholder for everything before the
// layers (records from layerDefs on, one per layer), then, layer after layer as the workers
// encode them, the image-info record (when infoSize is not 0) and the layer's stream. The
// records go into head; complete(head, litPixels) fills in the rest of what comes before the
// layers (it must lie below the layers), and head is written over the placeholder. A writer so
// holds only the layers being encoded or waiting for the one before, never the whole file. An
// output that cannot seek gets the file through a buffer.
void WriteLayeredFile(std::ostream& out, FileImage& head, std::uint32_t layerDefs, const Printable& printable,
                      const LayerEncoder& encode, std::uint32_t infoSize, const std::string& format,
                      const std::function<void(FileImage&, std::uint64_t)>& complete);

}  // namespace stiltwork::printfile::ctb
