/*
 * Reads and writes whole print files in memory. Decoding checks the header, then copies and
 * deciphers every layer stream, but leaves run-length decoding until a layer's image is requested.
 * Encoding lays out header, previews, machine name, layer records and streams in that order, and
 * places the header last because its offsets are known only then. The seed, 0 by default, decides
 * both whether streams are enciphered and whether equal ones may share a block.
 */
#include "printfile/phz/phz_format.hpp"

#include "printfile/chitu/previews.hpp"
#include "printfile/layers.hpp"
#include "printfile/phz/chitu_layout.hpp"
#include "printfile/phz/keystream.hpp"
#include "printfile/phz/phz_records.hpp"
#include "printfile/phz/row_rle.hpp"
#include "printfile/registry.hpp"

#include <map>

namespace stiltwork::printfile::phz {

namespace {

// A decoded print. Records and streams are parallel lists under the same layer index, and the
// streams are already deciphered.
class PhzPrint : public Print {
  public:
    PhzPrint(Properties properties, std::vector<LayerRecord> records, std::vector<std::shared_ptr<const Bytes>> streams)
        : Print(std::move(properties)), records_(std::move(records)), streams_(std::move(streams)) {}

    float LayerZ(int index) const override { return records_.at(index).LayerHeight; }

    printfile::Exposure LayerExposure(int index) const override {
        printfile::Exposure e = Print::LayerExposure(index);
        const LayerRecord& record = records_.at(index);
        // A time of zero or less in the record means it has none of its own, so the value from the
        // base class stays.
        if (record.LayerExposure > 0) e.LightOnTime = record.LayerExposure;
        if (record.LayerOffTime > 0) e.LightOffTime = record.LayerOffTime;
        return e;
    }

    GrayImage LayerImage(int index) const override {
        try {
            // Decoded afresh on each call; nothing is cached here.
            return DecodeRows(*streams_.at(index), properties_.Size.X, properties_.Size.Y);
        } catch (const Error& e) {
            Fail("phz: layer {}: {}", index, e.what());
        }
    }

  private:
    std::vector<LayerRecord> records_;
    std::vector<std::shared_ptr<const Bytes>> streams_;
};

}  // namespace

PhzFormatter::PhzFormatter() {
    // The option keeps a pointer to this object's member, so the formatter must stay where it was
    // built while its options are in use.
    options_.AddUint32("encryption-seed", 'e', &encryptionSeed_, 0, "Specify a specific encryption seed");
}

std::shared_ptr<const printfile::Printable> PhzFormatter::Decode(Blob blob) const {
    std::span<const std::uint8_t> file(*blob);
    const auto header = ReadRecord<Header>(file, 0, "phz: header");
    if (header.Magic != kMagic) Fail("Unknown header magic: 0x{:08x}", header.Magic);
    // Widening one factor makes the product 64-bit; in 32 bits 65536 x 65536 would wrap to 0 and
    // pass.
    if (static_cast<std::uint64_t>(header.ResolutionX) * header.ResolutionY > chitu::kMaxLayerPixels) {
        Fail("phz: resolution {}x{} is too large", header.ResolutionX, header.ResolutionY);
    }
    // The slice itself is not used: the call checks that the whole record table lies in the file
    // before LayerCount sizes the reservations below.
    SliceOf(file, header.LayerDefs, std::uint64_t{header.LayerCount} * sizeof(LayerRecord), "phz: layer records");

    Properties props = HeaderProperties(header, header.LayerOffTime);
    auto name = SliceOf(file, header.MachineOffset, header.MachineSize, "phz: machine name");
    if (!name.empty()) props.Metadata["Machine"] = std::string(name.begin(), name.end());
    if (auto preview = chitu::ReadPreview(file, header.PreviewLow, "phz: small preview")) {
        props.Preview[PreviewTiny] = std::move(*preview);
    }
    if (auto preview = chitu::ReadPreview(file, header.PreviewHigh, "phz: large preview")) {
        props.Preview[PreviewHuge] = std::move(*preview);
    }

    std::vector<LayerRecord> records;
    std::vector<std::shared_ptr<const Bytes>> streams;
    records.reserve(header.LayerCount);
    streams.reserve(header.LayerCount);
    for (std::uint32_t i = 0; i < header.LayerCount; ++i) {
        auto record = ReadRecord<LayerRecord>(file, header.LayerDefs + std::uint64_t{i} * sizeof(LayerRecord),
                                              "phz: layer record");
        auto bytes = SliceOf(file, record.ImageOffset, record.ImageLength, "phz: layer image");
        // The cipher works in place and the file's bytes are read-only, so each layer gets its own
        // copy.
        auto stream = std::make_shared<Bytes>(bytes.begin(), bytes.end());
        // The index is part of the key, so it must be the same layer number that Encode used.
        CipherLayer(header.EncryptionSeed, i, *stream);
        streams.push_back(std::move(stream));
        records.push_back(record);
    }
    return std::make_shared<PhzPrint>(std::move(props), std::move(records), std::move(streams));
}

void PhzFormatter::Encode(std::ostream& out, const printfile::Printable& printable) const {
    const std::uint32_t seed = encryptionSeed_;
    const printfile::Size size = printable.Size();
    const std::string machine = chitu::MachineName(printable);
    std::vector<chitu::LayerResult> layers = EncodeAllLayers(printable);

    FileImage image;
    Header header{};
    const std::uint32_t machineOffset =
        chitu::PlacePreviews(image, printable, sizeof(Header), header.PreviewHigh, header.PreviewLow);
    image.Place(machineOffset, std::span(reinterpret_cast<const std::uint8_t*>(machine.data()), machine.size()));
    const std::uint32_t layerDefs = machineOffset + static_cast<std::uint32_t>(machine.size());
    // Streams start right after the record table, whose size is fixed by the layer count. The sum
    // is kept in 64 bits so that the 4 GiB check below can see an overflow.
    std::uint64_t next = layerDefs + std::uint64_t{sizeof(LayerRecord)} * layers.size();

    // Without a cipher a repeated picture is stored once; its bytes are compared, not only
    // its checksum, so two different layers can never share a block.
    std::multimap<std::uint64_t, std::pair<std::uint32_t, size_t>> blocks;  // crc -> (offset, layer)
    std::uint64_t litPixels = 0;
    for (size_t i = 0; i < layers.size(); ++i) {
        chitu::LayerResult& layer = layers[i];
        // Counted for shared layers too, since a picture stored once is still printed on every
        // layer that uses it.
        litPixels += layer.litPixels;
        LayerRecord record{};
        record.LayerHeight = layer.z;
        record.LayerExposure = layer.exposure.LightOnTime;
        record.LayerOffTime = layer.exposure.LightOffTime;
        record.ImageLength = static_cast<std::uint32_t>(layer.stream.size());
        std::optional<std::uint32_t> shared;
        // With a seed, equal pictures encipher differently on different layers, so one block could
        // not serve both. Without one, if layers 0 and 3 match, both records carry layer 0's
        // offset.
        if (seed == 0) {
            auto [from, to] = blocks.equal_range(layer.crc);
            for (auto it = from; it != to && !shared; ++it) {
                if (layers[it->second.second].stream == layer.stream) shared = it->second.first;
            }
        }
        if (shared) {
            record.ImageOffset = *shared;
        } else {
            // Record offsets are 32-bit, so the end of the block is checked before the offset is
            // narrowed.
            if (next + layer.stream.size() > UINT32_MAX) Fail("phz: file grows beyond 4 GiB");
            record.ImageOffset = static_cast<std::uint32_t>(next);
            // Enciphering overwrites the stream, and must come before it is placed in the file.
            CipherLayer(seed, static_cast<std::uint32_t>(i), layer.stream);
            image.Place(next, layer.stream);
            next += layer.stream.size();
            if (seed == 0) blocks.emplace(layer.crc, std::pair{record.ImageOffset, i});
        }
        image.PlaceRecord(layerDefs + i * sizeof(LayerRecord), record);
    }

    // Fills the shared fields, including the seed that Decode needs to undo the cipher; the lines
    // after it set what that helper leaves to its caller.
    FillHeader(header, printable, layerDefs, seed, machineOffset, static_cast<std::uint32_t>(machine.size()));
    header.Magic = kMagic;
    header.Version = 2;
    header.LayerOffTime = printable.Exposure().LightOffTime;
    // Lit pixels times layer height times pixel area gives cubic millimetres, and 1000 of those
    // make a millilitre: 1,000,000 pixels x 0.05 mm x 0.004 mm² is 200 mm³, or 0.2 ml. A dim pixel
    // counts as much as a full one.
    header.VolumeMilliliters =
        static_cast<float>(litPixels * static_cast<double>(size.LayerHeight) * chitu::PixelArea(size) / 1000);
    header.EncryptionMode = 28;
    header.ChiTuBoxVersion[1] = 3;
    header.ChiTuBoxVersion[2] = 6;
    header.ChiTuBoxVersion[3] = 1;
    image.PlaceRecord(0, header);

    // Nothing reaches the stream before this point, so a failure while encoding leaves the output
    // untouched.
    out.write(reinterpret_cast<const char*>(image.bytes().data()), static_cast<std::streamsize>(image.size()));
    if (!out) Fail("phz: write failed");
}

void Register() {
    // Each call builds a new formatter, so a seed set on one does not carry over to another.
    RegisterFormat(".phz", [](const std::string&) { return std::make_unique<PhzFormatter>(); });
    // Both axes give the same pixel pitch: 68.04 / 1080 and 120.96 / 1920 are each 0.063 mm.
    RegisterMachine("sonic-mini", "Phrozen", "Sonic Mini", 1080, 1920, 68.04f, 120.96f, ".phz", {});
}

}  // namespace stiltwork::printfile::phz
