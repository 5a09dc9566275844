/*
 * Reads and writes the layer table and the layer images behind it, with the cipher and the encoder
 * supplied by the caller. Reading gives each layer a record, a deciphered stream and an optional
 * info at the same index of three lists. Writing fills the front of the file with zeros, appends
 * the layers, then seeks back to put the real records there, since offsets and lengths are known
 * only by then. File offsets have 32 bits and count from where the stream stood at the start.
 */
#include "printfile/ctb/layer_table.hpp"

#include "printfile/layers.hpp"

#include <algorithm>
#include <sstream>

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
        auto record =
            ReadRecord<LayerRecord>(file, layerDefs + std::uint64_t{i} * sizeof(LayerRecord), recordWhat.c_str());
        auto bytes = SliceOf(file, record.ImageOffset, record.ImageLength, imageWhat.c_str());
        // The cipher works in place, so it gets a copy of the bytes and the file itself stays
        // unchanged.
        auto stream = std::make_shared<Bytes>(bytes.begin(), bytes.end());
        cipher(seed, i, *stream);
        table.streams.push_back(std::move(stream));
        std::optional<ImageInfo> info;
        // The info lies InfoSize bytes before the image: an image at 5000 with InfoSize 100 has it
        // at 4900. The comparison with ImageOffset keeps the subtraction from wrapping. An info
        // that does not fit in the file is left out, and the layer is still read.
        if (version > 2 && record.InfoSize != 0 && record.ImageOffset >= record.InfoSize &&
            std::uint64_t{record.ImageOffset} - record.InfoSize + sizeof(ImageInfo) <= file.size()) {
            info = ReadRecord<ImageInfo>(file, record.ImageOffset - record.InfoSize, infoWhat.c_str());
        }
        table.infos.push_back(info);
        table.records.push_back(record);
    }
    return table;
}

void WriteLayeredFile(std::ostream& out, FileImage& head, std::uint32_t layerDefs, const Printable& printable,
                      const LayerEncoder& encode, std::uint32_t infoSize, const std::string& format,
                      const std::function<void(FileImage&, std::uint64_t)>& complete) {
    const std::streampos base = out.tellp();
    // A stream that cannot tell its position cannot be sought back to either, so the file is built
    // in memory and copied out whole.
    if (base == std::streampos(-1)) {
        std::stringstream buffer;
        WriteLayeredFile(buffer, head, layerDefs, printable, encode, infoSize, format, complete);
        out << buffer.rdbuf();
        if (!out) Fail("{}: write failed", format);
        return;
    }
    auto put = [&](const void* data, std::size_t size) {
        out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
        if (!out) Fail("{}: write failed", format);
    };
    const int count = std::max(printable.Size().Layers, 0);
    const std::uint64_t firstLayer = layerDefs + std::uint64_t{sizeof(LayerRecord)} * std::uint64_t(count);
    if (firstLayer > UINT32_MAX) Fail("{}: file grows beyond 4 GiB", format);
    const std::vector<std::uint8_t> zeros(64 * 1024, 0);
    for (std::uint64_t left = firstLayer; left > 0;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, zeros.size()));
        put(zeros.data(), n);
        left -= n;
    }

    // Each layer has its own slot, sized in advance, so encoding one layer never moves or touches
    // the result of another.
    std::vector<chitu::LayerResult> pending(static_cast<std::size_t>(count));
    std::vector<LayerRecord> records(static_cast<std::size_t>(count));
    std::uint64_t next = firstLayer;
    std::uint64_t litPixels = 0;
    WithLayersInOrder(
        printable, [&](const Printable& p, int index) { pending[static_cast<std::size_t>(index)] = encode(p, index); },
        [&](int index) {
            // Moving the result out lets its bytes go when this call ends, so written layers do
            // not pile up in memory.
            const chitu::LayerResult layer = std::move(pending[static_cast<std::size_t>(index)]);
            litPixels += layer.litPixels;
            // Stepping over the info first makes ImageOffset name the image itself. infoSize has
            // to be 0 or sizeof(ImageInfo), because next grows by infoSize while put writes a
            // whole ImageInfo.
            next += infoSize;
            if (next + layer.stream.size() > UINT32_MAX) Fail("{}: file grows beyond 4 GiB", format);
            LayerRecord& record = records[static_cast<std::size_t>(index)];
            record.LayerHeight = layer.z;
            record.LayerExposure = layer.exposure.LightOnTime;
            record.LayerOffTime = layer.exposure.LightOffTime;
            record.ImageOffset = static_cast<std::uint32_t>(next);
            record.ImageLength = static_cast<std::uint32_t>(layer.stream.size());
            record.InfoSize = infoSize;
            if (infoSize) {
                ImageInfo info{};
                // The info carries a copy of the table record, so it is taken only after the
                // offset, length and size are set.
                info.Layer = record;
                info.TotalSize = sizeof(ImageInfo) + record.ImageLength;
                info.LiftHeight = layer.exposure.LiftHeight;
                info.LiftSpeed = layer.exposure.LiftSpeed;
                info.RetractSpeed = layer.exposure.RetractSpeed;
                info.LightPWM = layer.exposure.LightPWM;
                put(&info, sizeof(info));
            }
            put(layer.stream.data(), layer.stream.size());
            next += layer.stream.size();
        });

    for (std::size_t i = 0; i < records.size(); ++i) head.PlaceRecord(layerDefs + i * sizeof(LayerRecord), records[i]);
    complete(head, litPixels);
    // A longer head would overwrite the first layer when it is written back at base.
    if (head.size() > firstLayer) Fail("{}: the records overlap the layers", format);
    out.seekp(base);
    put(head.bytes().data(), head.size());
    // Returns to the end of the stream, so that later output does not land in the layer data.
    out.seekp(0, std::ios::end);
    if (!out) Fail("{}: write failed", format);
}

}  // namespace stiltwork::printfile::ctb
