#include "printfile/fdg/fdg_format.hpp"

#include "printfile/fdg/fdg_cipher.hpp"
#include "printfile/fdg/fdg_records.hpp"
#include "printfile/layers.hpp"
#include "printfile/phz/chitu_layout.hpp"
#include "printfile/phz/row_rle.hpp"
#include "printfile/registry.hpp"

#include <chrono>
#include <random>

namespace stiltwork::printfile::fdg {

namespace {

using phz::LayerResult;

constexpr std::string_view kMachine = "Voxelab Polaris";

class FdgPrint : public Print {
public:
    FdgPrint(Properties properties, std::vector<LayerRecord> records, std::vector<std::optional<ImageInfo>> infos,
             std::vector<std::shared_ptr<const Bytes>> streams)
        : Print(std::move(properties)), records_(std::move(records)), infos_(std::move(infos)),
          streams_(std::move(streams)) {}

    float LayerZ(int index) const override { return records_.at(index).LayerHeight; }

    printfile::Exposure LayerExposure(int index) const override {
        const bool bottom = index < properties_.Bottom.Count;
        printfile::Exposure base = bottom ? static_cast<printfile::Exposure>(properties_.Bottom) : properties_.Exposure;
        if (const auto& info = infos_.at(index)) {
            printfile::Exposure e;
            e.LightOnTime = info->Layer.LayerExposure;
            e.LightOffTime = info->Layer.LayerOffTime;
            e.LiftHeight = info->LiftHeight;
            e.LiftSpeed = info->LiftSpeed;
            e.RetractSpeed = info->RetractSpeed;
            e.LightPWM = static_cast<std::uint8_t>(TruncateFloat<std::int64_t>(info->LightPWM));
            e.RetractHeight = base.RetractHeight;
            return e;
        }
        const LayerRecord& record = records_.at(index);
        if (record.LayerExposure > 0) base.LightOnTime = record.LayerExposure;
        if (record.LayerOffTime > 0) base.LightOffTime = record.LayerOffTime;
        base.LightPWM = EffectivePWM(base.LightPWM);
        return base;
    }

    GrayImage LayerImage(int index) const override {
        try {
            return phz::DecodeRows(*streams_.at(index), properties_.Size.X, properties_.Size.Y);
        } catch (const Error& e) {
            Fail("fdg: layer {}: {}", index, e.what());
        }
    }

private:
    std::vector<LayerRecord> records_;
    std::vector<std::optional<ImageInfo>> infos_;
    std::vector<std::shared_ptr<const Bytes>> streams_;
};

Properties ReadProperties(const Header& h) {
    Properties p;
    p.Size.X = static_cast<int>(h.ResolutionX);
    p.Size.Y = static_cast<int>(h.ResolutionY);
    p.Size.Millimeter = {h.BedSizeMM[0], h.BedSizeMM[1]};
    p.Size.Layers = static_cast<int>(h.LayerCount);
    p.Size.LayerHeight = h.LayerHeight;
    auto& n = p.Exposure;
    n.LightOnTime = h.LayerExposure;
    n.LightOffTime = h.LightOffTime;
    n.LightPWM = static_cast<std::uint8_t>(h.LightPWM);
    n.LiftHeight = h.LiftHeight;
    n.LiftSpeed = h.LiftSpeed;
    n.RetractSpeed = h.RetractSpeed;
    n.RetractHeight = 6;
    auto& b = p.Bottom;
    b.LightOnTime = h.BottomExposure;
    b.LightOffTime = h.BottomLightOffTime;
    b.LightPWM = static_cast<std::uint8_t>(h.BottomLightPWM);
    b.Count = static_cast<int>(std::min<std::uint32_t>(h.BottomLayerCount, INT32_MAX));
    b.LiftHeight = h.BottomLiftHeight;
    b.LiftSpeed = h.BottomLiftSpeed;
    b.RetractSpeed = h.RetractSpeed;
    b.RetractHeight = 6;
    return p;
}

std::uint32_t DrawSeed() {
    std::random_device random;
    std::uint32_t seed = 0;
    while (seed == 0) seed = random();
    return seed;
}

std::uint32_t MinutesSinceEpoch() {
    auto now = std::chrono::system_clock::now().time_since_epoch();
    return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::minutes>(now).count());
}

}  // namespace

FdgFormatter::FdgFormatter() {
    options_.AddUint32("encryption-seed", 'e', &encryptionSeed_, 0, "Specify a specific encryption seed");
    options_.AddInt("version", 'v', &version_, 2, "Specify the CTB version (2 or 3)");
}

std::shared_ptr<const printfile::Printable> FdgFormatter::Decode(Blob blob) const {
    std::span<const std::uint8_t> file(*blob);
    const auto header = ReadRecord<Header>(file, 0, "fdg: header");
    if (header.Magic != kMagic) Fail("Unknown header magic: 0x{:08x}", header.Magic);
    if (static_cast<std::uint64_t>(header.ResolutionX) * header.ResolutionY > phz::kMaxLayerPixels) {
        Fail("fdg: resolution {}x{} is too large", header.ResolutionX, header.ResolutionY);
    }
    SliceOf(file, header.LayerDefs, std::uint64_t{header.LayerCount} * sizeof(LayerRecord), "fdg: layer records");

    Properties props = ReadProperties(header);
    if (auto preview = phz::ReadPreview(file, header.PreviewLow, "fdg: small preview")) props.Preview[PreviewTiny] = std::move(*preview);
    if (auto preview = phz::ReadPreview(file, header.PreviewHigh, "fdg: large preview")) props.Preview[PreviewHuge] = std::move(*preview);

    std::vector<LayerRecord> records;
    std::vector<std::optional<ImageInfo>> infos;
    std::vector<std::shared_ptr<const Bytes>> streams;
    for (std::uint32_t i = 0; i < header.LayerCount; ++i) {
        auto record = ReadRecord<LayerRecord>(file, header.LayerDefs + std::uint64_t{i} * sizeof(LayerRecord),
                                              "fdg: layer record");
        auto bytes = SliceOf(file, record.ImageOffset, record.ImageLength, "fdg: layer image");
        auto stream = std::make_shared<Bytes>(bytes.begin(), bytes.end());
        CipherLayer(header.EncryptionSeed, i, *stream);
        streams.push_back(std::move(stream));
        std::optional<ImageInfo> info;
        // An image-info record that does not lie inside the file is ignored: the layer record
        // alone still describes the layer.
        if (header.Version > 2 && record.InfoSize != 0 && record.ImageOffset >= record.InfoSize &&
            std::uint64_t{record.ImageOffset} - record.InfoSize + sizeof(ImageInfo) <= file.size()) {
            info = ReadRecord<ImageInfo>(file, record.ImageOffset - record.InfoSize, "fdg: image info");
        }
        infos.push_back(info);
        records.push_back(record);
    }
    return std::make_shared<FdgPrint>(std::move(props), std::move(records), std::move(infos), std::move(streams));
}

void FdgFormatter::Encode(std::ostream& out, const printfile::Printable& printable) const {
    if (version_ != 2 && version_ != 3) Fail("unsupported version {}", version_);
    const std::uint32_t seed = encryptionSeed_ != 0 ? encryptionSeed_ : DrawSeed();
    const printfile::Size size = printable.Size();
    const printfile::Exposure normal = printable.Exposure();
    const printfile::Bottom bottom = printable.Bottom();
    std::vector<LayerResult> layers = phz::EncodeAllLayers(printable);

    FileImage image;
    Header header{};
    const std::uint32_t machineOffset =
        phz::PlacePreviews(image, printable, sizeof(Header), header.PreviewHigh, header.PreviewLow);
    image.Place(machineOffset, std::span(reinterpret_cast<const std::uint8_t*>(kMachine.data()), kMachine.size()));
    const std::uint32_t layerDefs = machineOffset + static_cast<std::uint32_t>(kMachine.size());
    std::uint64_t next = layerDefs + std::uint64_t{sizeof(LayerRecord)} * layers.size();
    const std::uint32_t infoSize = version_ == 3 ? sizeof(ImageInfo) : 0;

    std::uint64_t litPixels = 0;
    for (size_t i = 0; i < layers.size(); ++i) {
        LayerResult& layer = layers[i];
        litPixels += layer.litPixels;
        next += infoSize;
        if (next + layer.stream.size() > UINT32_MAX) Fail("fdg: file grows beyond 4 GiB");
        CipherLayer(seed, static_cast<std::uint32_t>(i), layer.stream);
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

    header.Magic = kMagic;
    header.Version = static_cast<std::uint32_t>(version_);
    header.LayerCount = static_cast<std::uint32_t>(size.Layers);
    header.BottomCount = header.BottomLayerCount = static_cast<std::uint32_t>(std::max(bottom.Count, 0));
    header.Projector = 1;
    header.ResolutionX = static_cast<std::uint32_t>(size.X);
    header.ResolutionY = static_cast<std::uint32_t>(size.Y);
    header.LayerHeight = size.LayerHeight;
    header.LayerExposure = normal.LightOnTime;
    header.BottomExposure = bottom.LightOnTime;
    header.LayerDefs = layerDefs;
    header.PrintTime = PrintSeconds(printable);
    header.AntiAliasLevel = 1;
    header.LightPWM = EffectivePWM(normal.LightPWM);
    header.BottomLightPWM = EffectivePWM(bottom.LightPWM);
    header.HeightMM = static_cast<float>(size.Layers) * size.LayerHeight;
    header.BedSizeMM[0] = size.Millimeter.X;
    header.BedSizeMM[1] = size.Millimeter.Y;
    header.BedSizeMM[2] = 155;
    header.EncryptionSeed = seed;
    header.AntiAliasDepth = 4;
    header.EncryptionMode = 76;
    const double pixelArea = size.X > 0 && size.Y > 0
        ? static_cast<double>(size.Millimeter.X) * size.Millimeter.Y / (static_cast<double>(size.X) * size.Y)
        : 0;
    header.VolumeMilliliters = static_cast<float>(size.LayerHeight * pixelArea * 200 * static_cast<double>(litPixels) / 1000);
    header.WeightGrams = 1.1f * header.VolumeMilliliters;
    header.CostDollars = 0.1f * header.WeightGrams;
    header.MachineOffset = machineOffset;
    header.MachineSize = static_cast<std::uint32_t>(kMachine.size());
    header.BottomLightOffTime = bottom.LightOffTime;
    header.LightOffTime = normal.LightOffTime;
    header.BottomLiftHeight = phz::OrDefault(bottom.LiftHeight, 5);
    header.BottomLiftSpeed = phz::OrDefault(bottom.LiftSpeed, 300);
    header.LiftHeight = phz::OrDefault(normal.LiftHeight, 5);
    header.LiftSpeed = phz::OrDefault(normal.LiftSpeed, 300);
    header.RetractSpeed = phz::OrDefault(normal.RetractSpeed, 300);
    header.Timestamp = MinutesSinceEpoch();
    header.ChiTuBoxVersion[2] = 7;
    header.ChiTuBoxVersion[3] = 1;
    image.PlaceRecord(0, header);

    out.write(reinterpret_cast<const char*>(image.bytes().data()), static_cast<std::streamsize>(image.size()));
    if (!out) Fail("fdg: write failed");
}

void Register() {
    RegisterFormat(".fdg", [](const std::string&) { return std::make_unique<FdgFormatter>(); });
    RegisterMachine("polaris", "Voxelab", "Polaris", 1440, 2560, 68.04f, 120.96f, ".fdg", {});
}

}  // namespace stiltwork::printfile::fdg
