/*
 * Reads and writes the layered one-bit files behind the .cbddlp and .photon extensions. Decoding
 * checks the header, the record table and each image's extent up front, then keeps the whole file
 * and turns a layer's runs into gray when that layer is asked for. Encoding reserves zeroed space
 * for header, previews, parameters and layer records, streams the layers behind it while
 * collecting their offsets, then seeks back to fill the space in. Both directions share one record
 * order: all layers of level 0, then all of level 1, and so on.
 */
#include "printfile/cbddlp/cbddlp_format.hpp"

#include "printfile/cbddlp/bit_rle.hpp"
#include "printfile/cbddlp/cbddlp_records.hpp"
#include "printfile/chitu/header_fields.hpp"
#include "printfile/chitu/parameters.hpp"
#include "printfile/crc64.hpp"
#include "printfile/layers.hpp"
#include "printfile/registry.hpp"
#include "printfile/rgb15.hpp"

#include <algorithm>
#include <map>
#include <sstream>

namespace stiltwork::printfile::cbddlp {

namespace {

// 268,435,455 pixels; a decoded layer takes one byte per pixel, so this holds it under 256 MiB.
constexpr std::uint64_t kMaxLayerPixels = 0x0FFFFFFF;
// Level counts are summed in the 8-bit pixels of the image, and 256 / levels is the gray step: at
// 16 levels the step is 16 and a full count gives 16 * 16 - 1 = 255.
constexpr std::uint32_t kMaxLevels = 16;

// A decoded print that holds layer records and the raw file, not pixels. Each LayerImage call
// decodes afresh, and the object is not changed by it.
class CbddlpPrint : public Print {
  public:
    CbddlpPrint(Properties properties, Blob file, int levels, std::vector<LayerRecord> records)
        : Print(std::move(properties)), file_(std::move(file)), levels_(levels), records_(std::move(records)) {}

    // The record's LayerHeight is the layer's Z position, not its thickness: Encode fills it from
    // LayerZ. Level 0 can speak for the layer because Encode repeats these values in each level's
    // record.
    float LayerZ(int index) const override { return Record(index, 0).LayerHeight; }

    printfile::Exposure LayerExposure(int index) const override {
        printfile::Exposure e = Print::LayerExposure(index);
        const LayerRecord& record = Record(index, 0);
        // A time of 0 means the record sets none of its own, and the value from
        // Print::LayerExposure stays.
        if (record.LayerExposure > 0) e.LightOnTime = record.LayerExposure;
        if (record.LayerOffTime > 0) e.LightOffTime = record.LayerOffTime;
        return e;
    }

    GrayImage LayerImage(int index) const override {
        const std::uint64_t pixels = static_cast<std::uint64_t>(properties_.Size.X) * properties_.Size.Y;
        // All levels are checked before the image is allocated, so a bad length in the last level
        // costs no memory.
        for (int level = 0; level < levels_; ++level) {
            const std::uint32_t length = Record(index, level).ImageLength;
            if (length == 0) Fail("What? Bytes left: {}", length);
            try {
                // Each level has its own stream, hence 1 level here. A 1440x2560 layer has
                // 3,686,400 pixels, so at 125 per byte a level needs at least 29,492 bytes.
                CheckBitStreamCovers(length, pixels, 1);
            } catch (const Error& e) {
                Fail("cbddlp: layer {} level {}: {}", index + 1, level, e.what());
            }
        }
        GrayImage image(properties_.Size.X, properties_.Size.Y);
        for (int level = 0; level < levels_; ++level) {
            const LayerRecord& record = Record(index, level);
            auto data = SliceOf(*file_, record.ImageOffset, record.ImageLength, "cbddlp: layer image");
            if (data.empty()) Fail("What? Bytes left: {}", data.size());
            try {
                // The image doubles as the counter: each level adds 1 to its lit pixels, and
                // CountsToGray then converts in place. With 4 levels a pixel lit in three of them
                // ends as 3 * 64 - 1 = 191.
                AddBitLevel(data, 0, image.pixels);
            } catch (const Error& e) {
                Fail("cbddlp: layer {} level {}: {}", index + 1, level, e.what());
            }
        }
        CountsToGray(image.pixels, levels_);
        return image;
    }

  private:
    const LayerRecord& Record(int index, int level) const {
        // With 100 layers, layer 5 of level 2 is record 2 * 100 + 5 = 205. The cast comes first so
        // that the product is computed in size_t.
        return records_.at(static_cast<size_t>(level) * properties_.Size.Layers + index);
    }

    // Shared ownership keeps the bytes alive for as long as the print needs to cut layer streams
    // from them.
    Blob file_;
    int levels_;
    std::vector<LayerRecord> records_;
};

// Gives no preview for offset 0 or for a record with a zero side, which is what PlacePreview
// writes for a missing picture. Ranges outside the file fail instead.
std::optional<RgbaImage> ReadPreview(std::span<const std::uint8_t> file, std::uint32_t offset) {
    if (offset == 0) return std::nullopt;
    auto record = ReadRecord<PreviewRecord>(file, offset, "cbddlp: preview record");
    if (record.ResolutionX == 0 || record.ResolutionY == 0) return std::nullopt;
    // The sizes are unsigned 32-bit in the record but int in DecodeRgb15; larger ones would turn
    // negative in the casts below.
    if (record.ResolutionX > INT32_MAX || record.ResolutionY > INT32_MAX) Fail("cbddlp: preview size out of range");
    auto bytes = SliceOf(file, record.ImageOffset, record.ImageLength, "cbddlp: preview image");
    return DecodeRgb15(bytes, static_cast<int>(record.ResolutionX), static_cast<int>(record.ResolutionY));
}

Properties ReadProperties(std::span<const std::uint8_t> file, const Header& h) {
    Properties p = chitu::CommonProperties(h);
    auto& n = p.Exposure;
    auto& b = p.Bottom;
    // Version 1 light power is taken as full (255) without looking at the header's PWM words.
    if (h.Version < 2) {
        n.LightPWM = b.LightPWM = 255;
    } else {
        n.LightPWM = static_cast<std::uint8_t>(h.LightPWM);
        b.LightPWM = static_cast<std::uint8_t>(h.BottomLightPWM);
    }
    // Version 1 files have no parameter record, whatever the header's later words hold.
    chitu::ReadParameters(file, h.Version >= 2 ? h.ParamOffset : 0, h.ParamSize, "cbddlp: parameter record", p);
    return p;
}

// What one layer's encoding hands over to the writing step. levels[k] and crcs[k] describe the
// same stream, so both must be appended together.
struct LayerResult {
    std::vector<Bytes> levels;
    std::vector<std::uint64_t> crcs;
    std::uint64_t litPixels = 0;
    float z = 0;
    printfile::Exposure exposure;
};

// Places a preview record (and its image, when there is one) at offset; returns where the
// next record may start. A preview the source lacks keeps an empty record so that the header
// never points into another record.
std::uint32_t PlacePreview(FileImage& image, std::uint32_t offset, const std::optional<RgbaImage>& preview) {
    // Stays all zero unless there is an encoded picture, and ReadPreview reads zero sizes as no
    // preview.
    PreviewRecord record{};
    Bytes encoded;
    if (preview && !preview->Empty()) encoded = EncodeRgb15(*preview);
    if (preview && !encoded.empty()) {
        record.ResolutionX = static_cast<std::uint32_t>(preview->width);
        record.ResolutionY = static_cast<std::uint32_t>(preview->height);
        record.ImageOffset = offset + sizeof(PreviewRecord);
        record.ImageLength = static_cast<std::uint32_t>(encoded.size());
    }
    image.PlaceRecord(offset, record);
    image.Place(offset + sizeof(PreviewRecord), encoded);
    return Align4(offset + sizeof(PreviewRecord) + encoded.size());
}

}  // namespace

// The default version is what tells the two extensions apart when writing. Decode ignores it and
// goes by the header's Version.
CbddlpFormatter::CbddlpFormatter(int defaultVersion) {
    options_.AddInt("version", 'v', &version_, defaultVersion, "Override header Version");
    options_.AddInt("anti-alias", 'a', &antiAlias_, 1, "Override antialias level (1..16)");
}

std::shared_ptr<const printfile::Printable> CbddlpFormatter::Decode(Blob blob) const {
    std::span<const std::uint8_t> file(*blob);
    const auto header = ReadRecord<Header>(file, 0, "cbddlp: header");
    if (header.Magic != kMagic) Fail("Unknown header magic: 0x{:08x}", header.Magic);
    // A header that leaves the field at 0 is read as having one level, and so one record per
    // layer.
    const std::uint32_t levels = header.AntiAliasLevel == 0 ? 1 : header.AntiAliasLevel;
    if (levels > kMaxLevels) Fail("cbddlp: invalid anti-alias level {}", levels);
    if (static_cast<std::uint64_t>(header.ResolutionX) * header.ResolutionY > kMaxLayerPixels) {
        Fail("cbddlp: resolution {}x{} is too large", header.ResolutionX, header.ResolutionY);
    }
    const std::uint64_t recordCount = std::uint64_t{header.LayerCount} * levels;
    // Called for its check alone: the table must lie inside the file before reserve trusts
    // LayerCount. The 64-bit count cannot overflow, being a 32-bit number times at most 16.
    SliceOf(file, header.LayerDefs, recordCount * sizeof(LayerRecord), "cbddlp: layer records");

    Properties props = ReadProperties(file, header);
    if (auto preview = ReadPreview(file, header.PreviewLow)) props.Preview[PreviewTiny] = std::move(*preview);
    if (auto preview = ReadPreview(file, header.PreviewHigh)) props.Preview[PreviewHuge] = std::move(*preview);

    std::vector<LayerRecord> records;
    records.reserve(recordCount);
    for (std::uint64_t i = 0; i < recordCount; ++i) {
        auto record = ReadRecord<LayerRecord>(file, header.LayerDefs + i * sizeof(LayerRecord), "cbddlp: layer record");
        // Checked here for each level, so a truncated file fails on opening rather than at some
        // later layer.
        SliceOf(file, record.ImageOffset, record.ImageLength, "cbddlp: layer image");
        records.push_back(record);
    }
    return std::make_shared<CbddlpPrint>(std::move(props), blob, static_cast<int>(levels), std::move(records));
}

// Lays the file out as header, large preview, small preview, parameters (version 2), layer
// records, then level streams. Offsets stored in the file count from where the stream stood on
// entry.
void CbddlpFormatter::Encode(std::ostream& out, const printfile::Printable& printable) const {
    if (version_ != 1 && version_ != 2) Fail("illegal version: {}", version_);
    if (version_ == 2 && (antiAlias_ < 1 || antiAlias_ > 16)) {
        Fail("illegal --anti-alias setting: {} (must be from 1..16)", antiAlias_);
    }
    if (version_ == 1 && antiAlias_ != 1) Fail("illegal --anti-alias setting: must be '1' for Version 1 files");
    const int levels = antiAlias_;
    const printfile::Size size = printable.Size();
    const printfile::Exposure normal = printable.Exposure();
    const printfile::Bottom bottom = printable.Bottom();
    if (size.X < 0 || size.Y < 0 || size.Layers < 0) Fail("cbddlp: invalid print size");
    // The records are written last, before the layers: an output that cannot go back gets the
    // file through a buffer.
    if (out.tellp() == std::streampos(-1)) {
        std::stringstream buffer;
        // Goes one call deep: the string stream reports a position, so the inner call takes the
        // direct path.
        Encode(buffer, printable);
        out << buffer.rdbuf();
        if (!out) Fail("cbddlp: write failed");
        return;
    }

    // Holds just the part before the layers; layer streams go straight to out and never pass
    // through it.
    FileImage image;
    Header header{};
    std::uint32_t offset = sizeof(Header);
    header.PreviewHigh = offset;
    offset = PlacePreview(image, offset, printable.Preview(PreviewHuge));
    header.PreviewLow = offset;
    offset = PlacePreview(image, offset, printable.Preview(PreviewTiny));
    std::uint32_t paramOffset = 0;
    if (version_ == 2) {
        paramOffset = offset;
        offset += sizeof(ParamRecord);
    }
    const std::uint32_t layerDefs = offset;
    const size_t layerCount = static_cast<size_t>(size.Layers);

    // The layers are written as they are encoded, in layer order, after a placeholder for
    // everything before them; the records and the header (which states the resin the layers
    // use) are written over it at the end. Repeated blocks are shared through their checksum.
    const std::streampos base = out.tellp();
    // Does not advance written; callers that append must add the length themselves, or later
    // padding would land at wrong offsets.
    auto put = [&](const void* data, std::size_t length) {
        out.write(static_cast<const char*>(data), static_cast<std::streamsize>(length));
        if (!out) Fail("cbddlp: write failed");
    };
    std::uint64_t written = 0;
    const std::vector<std::uint8_t> zeros(64 * 1024, 0);
    // Writes zeros until written reaches the offset, and nothing when it is already there.
    auto padTo = [&](std::uint64_t offset) {
        while (written < offset) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(offset - written, zeros.size()));
            put(zeros.data(), n);
            written += n;
        }
    };
    const std::uint64_t recordsEnd = layerDefs + std::uint64_t{sizeof(LayerRecord)} * layerCount * levels;
    // Offsets in the records are 32-bit, so this must be known before any of them is narrowed.
    if (recordsEnd > UINT32_MAX) Fail("cbddlp: file grows beyond 4 GiB");
    padTo(recordsEnd);

    // One slot per layer: the encoding step fills the slot of its own index, and the writing step
    // empties it.
    std::vector<LayerResult> pending(layerCount);
    std::vector<LayerRecord> records(layerCount * static_cast<size_t>(levels));
    std::uint64_t next = Align4(recordsEnd);
    std::map<std::uint64_t, std::pair<std::uint32_t, std::uint32_t>> blocks;  // crc -> offset, length
    std::uint64_t litPixels = 0;
    WithLayersInOrder(
        printable,
        [&](const printfile::Printable& p, int index) {
            const LayerImageLease lease(p, index);
            const GrayImage& gray = *lease;
            LayerResult& result = pending[static_cast<size_t>(index)];
            for (int k = 0; k < levels; ++k) {
                Bytes data;
                // With 4 levels the thresholds are 255, 63, 127 and 191, so a gray of 200 is lit
                // in levels 1 to 3 and reads back as 191.
                result.litPixels += EncodeBitLevel(gray, LevelThreshold(k, levels), data);
                result.crcs.push_back(Crc64(data));
                result.levels.push_back(std::move(data));
            }
            result.z = p.LayerZ(index);
            result.exposure = p.LayerExposure(index);
        },
        [&](int index) {
            const size_t i = static_cast<size_t>(index);
            // Moving the result out releases the layer's streams at the end of this step, so
            // written layers do not pile up in memory.
            const LayerResult layer = std::move(pending[i]);
            litPixels += layer.litPixels;
            for (int k = 0; k < levels; ++k) {
                // The 0, 0 pair is a placeholder, replaced just below when the checksum is new.
                // For a known one nothing is written and the record points at the earlier block.
                auto [it, fresh] = blocks.try_emplace(layer.crcs[k], 0, 0);
                if (fresh) {
                    if (next + layer.levels[k].size() > UINT32_MAX) Fail("cbddlp: file grows beyond 4 GiB");
                    it->second = {static_cast<std::uint32_t>(next), static_cast<std::uint32_t>(layer.levels[k].size())};
                    // Fills the gap left by alignment. A 10-byte stream at 1000 moves next to
                    // 1012, and the 2 zero bytes from 1010 are written when another new block
                    // follows.
                    padTo(next);
                    put(layer.levels[k].data(), layer.levels[k].size());
                    written += layer.levels[k].size();
                    next = Align4(next + layer.levels[k].size());
                }
                // Must match the order CbddlpPrint::Record reads: level times layer count, plus
                // layer.
                LayerRecord& record = records[i + static_cast<size_t>(k) * layerCount];
                record.LayerHeight = layer.z;
                record.LayerExposure = layer.exposure.LightOnTime;
                record.LayerOffTime = layer.exposure.LightOffTime;
                record.ImageOffset = it->second.first;
                record.ImageLength = it->second.second;
            }
        });
    for (size_t r = 0; r < records.size(); ++r) image.PlaceRecord(layerDefs + r * sizeof(LayerRecord), records[r]);

    // Comes before the assignments below so that they have the last word, and before
    // MakeParameters, which takes BottomCount from the header.
    chitu::FillCommonHeader(header, printable, layerDefs);
    header.Magic = kMagic;
    header.Version = static_cast<std::uint32_t>(version_);
    if (version_ == 2) {
        header.ParamOffset = paramOffset;
        header.ParamSize = sizeof(ParamRecord);
        header.AntiAliasLevel = static_cast<std::uint32_t>(levels);
        header.LightPWM = EffectivePWM(normal.LightPWM);
        header.BottomLightPWM = EffectivePWM(bottom.LightPWM);

        // Layer height times the area of one pixel. On a 68.04 x 120.96 mm screen of 1440 x 2560 a
        // pixel is 0.04725 mm wide and high, so a 0.05 mm layer gives about 0.000112 cubic mm. An
        // empty size gives 0 instead of dividing by zero.
        const double pixelVolume = size.X > 0 && size.Y > 0
                                       ? static_cast<double>(size.LayerHeight) * size.Millimeter.X * size.Millimeter.Y /
                                             (static_cast<double>(size.X) * size.Y)
                                       : 0;
        const auto volume = static_cast<float>(litPixels * pixelVolume / 1000);
        image.PlaceRecord(paramOffset, chitu::MakeParameters(normal, bottom, header.BottomCount, volume,
                                                             static_cast<float>(ResinCost(printable, volume))));
    }
    image.PlaceRecord(0, header);

    // The front part is about to overwrite the placeholder; anything longer would run into the
    // first layer stream.
    if (image.size() > recordsEnd) Fail("cbddlp: the records overlap the layers");
    // Back to the entry position, which need not be 0 if the caller had already written to the
    // stream.
    out.seekp(base);
    put(image.bytes().data(), image.size());
    // Leaves the stream after the last layer, so that further output does not overwrite the
    // records.
    out.seekp(0, std::ios::end);
    if (!out) Fail("cbddlp: write failed");
}

// Both extensions use the same formatter. By default .photon files are version 1, with no
// parameter record and a single level, while .cbddlp files are version 2 and accept 1 to 16
// levels.
void Register() {
    RegisterFormat(".cbddlp", [](const std::string&) { return std::make_unique<CbddlpFormatter>(2); });
    RegisterFormat(".photon", [](const std::string&) { return std::make_unique<CbddlpFormatter>(1); });
    const std::vector<std::string> none;
    RegisterMachine("mars", "Elegoo", "Mars", 1440, 2560, 68.04f, 120.96f, ".cbddlp", none);
    RegisterMachine("x1", "EPAX", "X1", 1440, 2560, 68.04f, 120.96f, ".cbddlp", none);
    RegisterMachine("x9", "EPAX", "X9", 1600, 2560, 120, 192, ".cbddlp", none);
    RegisterMachine("x10", "EPAX", "X10", 1600, 2560, 135, 216, ".cbddlp", none);
    RegisterMachine("x133", "EPAX", "X133", 2160, 3840, 165, 293, ".cbddlp", none);
    RegisterMachine("x156", "EPAX", "X156", 2160, 3840, 194, 345, ".cbddlp", none);
    RegisterMachine("photon", "Anycubic", "Photon", 1440, 2560, 68.04f, 120.96f, ".photon", none);
}

}  // namespace stiltwork::printfile::cbddlp
