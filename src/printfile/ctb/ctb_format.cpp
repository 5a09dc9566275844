#include "printfile/ctb/ctb_format.hpp"

#include "printfile/crc64.hpp"
#include "printfile/ctb/ctb_cipher.hpp"
#include "printfile/ctb/ctb_records.hpp"
#include "printfile/ctb/ctb_rle.hpp"
#include "printfile/layers.hpp"
#include "printfile/registry.hpp"
#include "printfile/rgb15.hpp"

#include <optional>
#include <random>

namespace stiltwork::printfile::ctb {

namespace {

// A layer is coded as one stream of runs; no printer has more pixels than one run can cover.
constexpr std::uint64_t kMaxLayerPixels = 0x0FFFFFFF;

class CtbPrint : public Print {
public:
    CtbPrint(Properties properties, std::vector<LayerRecord> records, std::vector<std::optional<ImageInfo>> infos,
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
            return DecodeLayer(*streams_.at(index), properties_.Size.X, properties_.Size.Y);
        } catch (const Error& e) {
            Fail("ctb: layer {}: {}", index + 1, e.what());
        }
    }

private:
    std::vector<LayerRecord> records_;
    std::vector<std::optional<ImageInfo>> infos_;
    std::vector<std::shared_ptr<const Bytes>> streams_;
};

std::optional<RgbaImage> ReadPreview(std::span<const std::uint8_t> file, std::uint32_t offset) {
    if (offset == 0) return std::nullopt;
    auto record = ReadRecord<PreviewRecord>(file, offset, "ctb: preview record");
    auto bytes = SliceOf(file, record.ImageOffset, record.ImageLength, "ctb: preview image");
    if (record.ResolutionX > INT32_MAX || record.ResolutionY > INT32_MAX) Fail("ctb: preview size out of range");
    return DecodeRgb15(bytes, static_cast<int>(record.ResolutionX), static_cast<int>(record.ResolutionY));
}

Properties ReadProperties(std::span<const std::uint8_t> file, const Header& h) {
    Properties p;
    p.Size.X = static_cast<int>(h.ResolutionX);
    p.Size.Y = static_cast<int>(h.ResolutionY);
    p.Size.Millimeter = {h.BedSizeMM[0], h.BedSizeMM[1]};
    p.Size.Layers = static_cast<int>(h.LayerCount);
    p.Size.LayerHeight = h.LayerHeight;

    auto& n = p.Exposure;
    n.LightOnTime = h.LayerExposure;
    n.LightOffTime = h.LayerOffTime;
    n.LightPWM = static_cast<std::uint8_t>(h.LightPWM);
    auto& b = p.Bottom;
    b.LightOnTime = h.BottomExposure;
    b.LightOffTime = h.LayerOffTime;
    b.LightPWM = static_cast<std::uint8_t>(h.BottomLightPWM);
    b.Count = static_cast<int>(h.BottomCount);

    if (h.ParamOffset != 0 && h.ParamSize != 0) {
        ParamRecord param{};
        auto bytes = SliceOf(file, h.ParamOffset, std::min<std::uint32_t>(h.ParamSize, sizeof(ParamRecord)),
                             "ctb: parameter record");
        std::memcpy(&param, bytes.data(), bytes.size());
        b.Count = static_cast<int>(param.BottomLayerCount);
        b.LiftHeight = param.BottomLiftHeight;
        b.LiftSpeed = param.BottomLiftSpeed;
        b.LightOffTime = param.BottomLightOffTime;
        b.RetractSpeed = param.RetractSpeed;
        n.LiftHeight = param.LiftHeight;
        n.LiftSpeed = param.LiftSpeed;
        n.LightOffTime = param.LightOffTime;
        n.RetractSpeed = param.RetractSpeed;
    } else {
        n.LiftHeight = b.LiftHeight = 5;
        n.LiftSpeed = b.LiftSpeed = 300;
        n.RetractSpeed = b.RetractSpeed = 300;
    }
    n.RetractHeight = b.RetractHeight = 6;
    return p;
}

std::uint32_t DrawSeed() {
    std::random_device random;
    std::uint32_t seed = 0;
    while (seed == 0) seed = random();
    return seed;
}

std::string MachineName(const printfile::Printable& printable) {
    auto value = printable.Metadata("Machine");
    if (!value) return "default";
    if (const auto* text = std::get_if<std::string>(&*value)) return *text;
    return "";
}

float OrDefault(float value, float fallback) { return value < 0 ? fallback : value; }

std::uint16_t PowerForFile(std::uint8_t pwm) { return EffectivePWM(pwm); }

struct LayerResult {
    Bytes stream;  // enciphered
    std::uint64_t litPixels = 0;
    float z = 0;
    printfile::Exposure exposure;
};

}  // namespace

CtbFormatter::CtbFormatter() {
    options_.AddUint32("encryption-seed", 'e', &encryptionSeed_, 0, "Specify a specific encryption seed");
    options_.AddInt("version", 'v', &version_, 3, "Specify the CTB version (2 or 3)");
}

std::shared_ptr<const printfile::Printable> CtbFormatter::Decode(Blob blob) const {
    std::span<const std::uint8_t> file(*blob);
    const auto header = ReadRecord<Header>(file, 0, "ctb: header");
    if (header.Magic != kMagic) Fail("Unknown header magic: 0x{:08x}", header.Magic);
    if (static_cast<std::uint64_t>(header.ResolutionX) * header.ResolutionY > kMaxLayerPixels) {
        Fail("ctb: resolution {}x{} is too large", header.ResolutionX, header.ResolutionY);
    }
    // Every layer needs its record: a count the file cannot hold is refused before anything
    // is allocated for it.
    SliceOf(file, header.LayerDefs, std::uint64_t{header.LayerCount} * sizeof(LayerRecord), "ctb: layer records");

    Properties props = ReadProperties(file, header);
    if (header.SlicerOffset != 0) {
        auto slicer = ReadRecord<SlicerRecord>(file, header.SlicerOffset, "ctb: slicer record");
        auto name = SliceOf(file, slicer.MachineOffset, slicer.MachineSize, "ctb: machine name");
        if (!name.empty()) props.Metadata["Machine"] = std::string(name.begin(), name.end());
    }
    if (auto preview = ReadPreview(file, header.PreviewLow)) props.Preview[PreviewTiny] = std::move(*preview);
    if (auto preview = ReadPreview(file, header.PreviewHigh)) props.Preview[PreviewHuge] = std::move(*preview);

    std::vector<LayerRecord> records;
    std::vector<std::optional<ImageInfo>> infos;
    std::vector<std::shared_ptr<const Bytes>> streams;
    for (std::uint32_t i = 0; i < header.LayerCount; ++i) {
        auto record = ReadRecord<LayerRecord>(file, header.LayerDefs + std::uint64_t{i} * sizeof(LayerRecord),
                                              "ctb: layer record");
        auto bytes = SliceOf(file, record.ImageOffset, record.ImageLength, "ctb: layer image");
        auto stream = std::make_shared<Bytes>(bytes.begin(), bytes.end());
        CipherLayer(header.EncryptionSeed, i, *stream);
        streams.push_back(stream);
        std::optional<ImageInfo> info;
        if (header.Version > 2 && record.InfoSize != 0 && record.ImageOffset >= record.InfoSize &&
            record.ImageOffset - record.InfoSize + sizeof(ImageInfo) <= file.size()) {
            info = ReadRecord<ImageInfo>(file, record.ImageOffset - record.InfoSize, "ctb: image info");
        }
        infos.push_back(info);
        records.push_back(record);
    }
    return std::make_shared<CtbPrint>(std::move(props), std::move(records), std::move(infos), std::move(streams));
}

void CtbFormatter::Encode(std::ostream& out, const printfile::Printable& printable) const {
    if (version_ != 2 && version_ != 3) Fail("unsupported version {}", version_);
    const std::uint32_t seed = encryptionSeed_ != 0 ? encryptionSeed_ : DrawSeed();
    const printfile::Size size = printable.Size();
    const printfile::Exposure normal = printable.Exposure();
    const printfile::Bottom bottom = printable.Bottom();
    const std::string machine = MachineName(printable);
    if (size.X < 0 || size.Y < 0 || size.Layers < 0) Fail("ctb: invalid print size");

    FileImage image;
    Header header{};
    std::uint32_t offset = sizeof(Header);
    for (auto [type, field] : {std::pair{PreviewHuge, &header.PreviewHigh}, std::pair{PreviewTiny, &header.PreviewLow}}) {
        auto preview = printable.Preview(type);
        if (!preview || preview->Empty()) continue;
        Bytes encoded = EncodeRgb15(*preview);
        if (encoded.empty()) continue;
        PreviewRecord record{};
        record.ResolutionX = static_cast<std::uint32_t>(preview->width);
        record.ResolutionY = static_cast<std::uint32_t>(preview->height);
        record.ImageOffset = offset + sizeof(PreviewRecord);
        record.ImageLength = static_cast<std::uint32_t>(encoded.size());
        *field = offset;
        image.PlaceRecord(offset, record);
        image.Place(record.ImageOffset, encoded);
        offset = record.ImageOffset + record.ImageLength;
    }

    std::vector<LayerResult> layers(static_cast<size_t>(size.Layers));
    WithAllLayers(printable, [&](const printfile::Printable& p, int index) {
        EncodedLayer encoded = EncodeLayer(p.LayerImage(index));
        LayerResult& result = layers[static_cast<size_t>(index)];
        result.litPixels = encoded.litPixels;
        result.stream = std::move(encoded.data);
        CipherLayer(seed, static_cast<std::uint32_t>(index), result.stream);
        result.z = p.LayerZ(index);
        result.exposure = p.LayerExposure(index);
    });

    const std::uint32_t paramOffset = offset;
    const std::uint32_t slicerOffset = paramOffset + sizeof(ParamRecord);
    const std::uint32_t machineOffset = slicerOffset + sizeof(SlicerRecord);
    const std::uint32_t layerDefs = machineOffset + static_cast<std::uint32_t>(machine.size());
    std::uint64_t next = layerDefs + std::uint64_t{sizeof(LayerRecord)} * layers.size();
    const std::uint32_t infoSize = version_ == 3 ? sizeof(ImageInfo) : 0;

    std::uint64_t litPixels = 0;
    for (size_t i = 0; i < layers.size(); ++i) {
        const LayerResult& layer = layers[i];
        litPixels += layer.litPixels;
        next += infoSize;
        if (next + layer.stream.size() > UINT32_MAX) Fail("ctb: file grows beyond 4 GiB");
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
    header.BedSizeMM[0] = size.Millimeter.X;
    header.BedSizeMM[1] = size.Millimeter.Y;
    header.BedSizeMM[2] = 155;
    header.HeightMM = static_cast<float>(size.Layers) * size.LayerHeight;
    header.LayerHeight = size.LayerHeight;
    header.LayerExposure = normal.LightOnTime;
    header.BottomExposure = bottom.LightOnTime;
    header.LayerOffTime = normal.LightOffTime;
    header.BottomCount = static_cast<std::uint32_t>(std::max(bottom.Count, 0));
    header.ResolutionX = static_cast<std::uint32_t>(size.X);
    header.ResolutionY = static_cast<std::uint32_t>(size.Y);
    header.LayerDefs = layerDefs;
    header.LayerCount = static_cast<std::uint32_t>(size.Layers);
    header.PrintTime = PrintSeconds(printable);
    header.Projector = 1;
    header.ParamOffset = paramOffset;
    header.ParamSize = sizeof(ParamRecord);
    header.AntiAliasLevel = 1;
    header.LightPWM = PowerForFile(normal.LightPWM);
    header.BottomLightPWM = PowerForFile(bottom.LightPWM);
    header.EncryptionSeed = seed;
    header.SlicerOffset = slicerOffset;
    header.SlicerSize = sizeof(SlicerRecord);
    image.PlaceRecord(0, header);

    ParamRecord param{};
    param.BottomLiftHeight = OrDefault(bottom.LiftHeight, 5);
    param.BottomLiftSpeed = OrDefault(bottom.LiftSpeed, 300);
    param.LiftHeight = OrDefault(normal.LiftHeight, 5);
    param.LiftSpeed = OrDefault(normal.LiftSpeed, 300);
    param.RetractSpeed = OrDefault(normal.RetractSpeed, 300);
    param.BottomLightOffTime = bottom.LightOffTime;
    param.LightOffTime = normal.LightOffTime;
    param.BottomLayerCount = header.BottomCount;
    const double pixelArea = size.X > 0 && size.Y > 0
        ? static_cast<double>(size.Millimeter.X) * size.Millimeter.Y / (static_cast<double>(size.X) * size.Y)
        : 0;
    param.VolumeMilliliters = static_cast<float>(litPixels * static_cast<double>(size.LayerHeight) * pixelArea / 1000);
    image.PlaceRecord(paramOffset, param);

    SlicerRecord slicer{};
    slicer.MachineOffset = machineOffset;
    slicer.MachineSize = static_cast<std::uint32_t>(machine.size());
    slicer.EncryptionMode = version_ == 3 ? 0x2000000F : 7;
    slicer.TimeSeconds = 0x12345678;
    slicer.Unknown2C = 1;
    slicer.ChiTuBoxVersion[2] = 7;
    slicer.ChiTuBoxVersion[3] = 1;
    image.PlaceRecord(slicerOffset, slicer);
    image.Place(machineOffset, std::span(reinterpret_cast<const std::uint8_t*>(machine.data()), machine.size()));

    out.write(reinterpret_cast<const char*>(image.bytes().data()), static_cast<std::streamsize>(image.size()));
    if (!out) Fail("ctb: write failed");
}

void Register() {
    RegisterFormat(".ctb", [](const std::string&) { return std::make_unique<CtbFormatter>(); });
    const std::vector<std::string> v2 = {"--version=2"};
    const std::vector<std::string> v3 = {"--version=3"};
    RegisterMachine("ld-002r", "Creality", "LD-002R", 1440, 2560, 68.04f, 120.96f, ".ctb", v2);
    RegisterMachine("x1n", "EPAX", "X1N", 1440, 2560, 68.04f, 120.96f, ".ctb", v2);
    RegisterMachine("x1k", "EPAX", "X1K", 1440, 2560, 68.04f, 120.96f, ".ctb", v2);
    RegisterMachine("x10n", "EPAX", "X10", 1600, 2560, 135, 216, ".ctb", v2);
    RegisterMachine("mars2-pro", "Elegoo", "Mars 2 Pro", 1620, 2560, 82.62f, 130.56f, ".ctb", v3);
    RegisterMachine("sonic-mini-4k", "Phrozen", "Sonic Mini 4K", 3840, 2160, 134.4f, 75.6f, ".ctb", v3);
    RegisterMachine("e6", "EPAX", "E6 mono", 1620, 2560, 81, 128, ".ctb", v3);
    RegisterMachine("e10-4k", "EPAX", "E10 mono 4K", 2400, 3840, 120, 192, ".ctb", v3);
    RegisterMachine("e10-5k", "EPAX", "E10 mono 5K", 2880, 4920, 135, 216, ".ctb", v3);
}

}  // namespace stiltwork::printfile::ctb
