/*
 * Converts between .goo files and prints. Decoding reads the header, walks the layer blocks once
 * to check delimiters and note where each image lies, then gives those offsets and the file bytes
 * to a print that decodes an image only on request. Encoding reserves the header's place with zero
 * bytes, streams the layer blocks while gathering totals for the header, then seeks back to write
 * it. Two-stage moves and separate waits are folded into one speed and one light-off time on
 * reading, and writing produces one-stage moves without waits.
 */
#include "printfile/goo/goo_format.hpp"

#include "printfile/goo/goo_previews.hpp"
#include "printfile/goo/goo_records.hpp"
#include "printfile/goo/goo_rle.hpp"
#include "printfile/layers.hpp"
#include "printfile/registry.hpp"

#include <algorithm>
#include <ctime>
#include <sstream>

namespace stiltwork::printfile::goo {

namespace {

// 268,435,455 pixels; the largest screen registered below, 15120 x 6230, has 94,197,600.
constexpr std::uint64_t kMaxLayerPixels = 0x0FFFFFFF;
constexpr const char* kSoftwareName = "Stiltwork";
constexpr const char* kSoftwareVersion = "0.1.0";

// The speed of a two-stage move as one: its whole distance over its whole time.
float CombinedSpeed(const Move& m) {
    // The form !(x > 0) also catches NaN. For 3 mm at 60 mm/min, then 6 mm at 180, the times are
    // 0.05 and 0.0333 minutes, so 9 mm in 0.0833 minutes gives 108 mm/min.
    if (!(m.SecondDistance > 0 && m.SecondSpeed > 0)) return m.Speed;
    if (!(m.Speed > 0)) return m.SecondSpeed;
    const double minutes = double(m.Distance) / m.Speed + double(m.SecondDistance) / m.SecondSpeed;
    // A negative first distance can bring the total time to zero or below; the first speed then
    // stands.
    return minutes > 0 ? float((double(m.Distance) + m.SecondDistance) / minutes) : m.Speed;
}

// Capped before the cast, which would turn 256 into 0.
std::uint8_t Power(std::uint16_t pwm) { return static_cast<std::uint8_t>(std::min<std::uint16_t>(pwm, 255)); }

// An exposure as a file states it. In "static time" mode the printer waits before the lift,
// after it and after the retract; the dark time between layers is those waits together.
printfile::Exposure ExposureOf(float on, bool staticTime, float offTime, const Waits& waits, std::uint16_t pwm,
                               const Move& lift, const Move& retract) {
    printfile::Exposure e;
    e.LightOnTime = on;
    // In static mode, waits of 0.5, 1 and 2 s give 3.5 s and offTime is ignored.
    e.LightOffTime = staticTime ? waits.BeforeLift + waits.AfterLift + waits.AfterRetract : offTime;
    e.LightPWM = Power(pwm);
    e.LiftHeight = lift.Distance + std::max(lift.SecondDistance, 0.0f);
    e.LiftSpeed = CombinedSpeed(lift);
    e.RetractHeight = 0;
    e.RetractSpeed = CombinedSpeed(retract);
    return e;
}

// The exposure as this writer stores it: the plate goes back down as far as it went up, in one
// stage each way, and a light power that is not set is full power.
printfile::Exposure Stored(printfile::Exposure e) {
    e.LightPWM = EffectivePWM(e.LightPWM);
    e.RetractHeight = 0;
    if (!(e.RetractSpeed > 0)) e.RetractSpeed = e.LiftSpeed;
    return e;
}

// The second stage has zero distance, so CombinedSpeed returns the first speed unchanged when the
// file is read back.
Move LiftOf(const printfile::Exposure& e) { return {e.LiftHeight, e.LiftSpeed, 0, e.LiftSpeed}; }
Move RetractOf(const printfile::Exposure& e) { return {e.LiftHeight, e.RetractSpeed, 0, e.RetractSpeed}; }

// Expects an exposure that has been through Stored. Pause and wait fields keep their zero
// defaults, in line with the header's StaticTimeDelay being false.
LayerSettings SettingsOf(const printfile::Exposure& stored, float z) {
    LayerSettings l;
    l.Z = z;
    l.ExposureTime = stored.LightOnTime;
    l.OffTime = stored.LightOffTime;
    l.Lift = LiftOf(stored);
    l.Retract = RetractOf(stored);
    l.LightPower = stored.LightPWM;
    return l;
}

// Where one layer's image lies: dataOffset counts from the start of the file, and dataSize
// includes the data's leading 0x55 and its checksum.
struct LayerBlock {
    LayerSettings settings;
    std::uint64_t dataOffset = 0;
    std::uint32_t dataSize = 0;
};

// Keeps the file's blob because layers_ holds only offsets into it, which LayerImage slices on
// each call.
class GooPrint : public Print {
  public:
    GooPrint(Properties properties, Blob file, bool advanced, bool staticTime, bool greyScale,
             std::vector<LayerBlock> layers)
        : Print(std::move(properties)),
          file_(std::move(file)),
          advanced_(advanced),
          staticTime_(staticTime),
          greyScale_(greyScale),
          layers_(std::move(layers)) {}

    // A negative index becomes a huge size_t, so at() throws for it as for one past the end. The
    // block's own Z is used even without advanced mode.
    float LayerZ(int index) const override { return layers_.at(static_cast<size_t>(index)).settings.Z; }

    printfile::Exposure LayerExposure(int index) const override {
        // Without advanced mode the block's exposure settings are ignored and the base class
        // answers.
        if (!advanced_) return Print::LayerExposure(index);
        const LayerSettings& l = layers_.at(static_cast<size_t>(index)).settings;
        return ExposureOf(l.ExposureTime, staticTime_, l.OffTime, l.LayerWaits, l.LightPower, l.Lift, l.Retract);
    }

    // Decodes afresh on each call. In 16-level files a value is multiplied by 17 to span the full
    // range, so 0x8 becomes 136 and 0xF becomes 255; anything above 0xF is taken as 255.
    GrayImage LayerImage(int index) const override {
        const LayerBlock& block = layers_.at(static_cast<size_t>(index));
        try {
            GrayImage image = DecodeLayer(SliceOf(*file_, block.dataOffset, block.dataSize, "goo: layer data"),
                                          properties_.Size.X, properties_.Size.Y);
            // Files of 16 grey levels keep values 0x0-0xF.
            if (!greyScale_)
                for (auto& v : image.pixels) v = v > 0x0F ? 0xFF : static_cast<std::uint8_t>(v * 17);
            return image;
        } catch (const Error& e) {
            Fail("goo: layer {}: {}", index + 1, e.what());
        }
    }

  private:
    Blob file_;
    bool advanced_, staticTime_, greyScale_;
    std::vector<LayerBlock> layers_;
};

// Decode calls this after ReadLayerBlocks, which has by then held the layer count against the file
// size.
Properties PropertiesOf(const Header& h) {
    Properties p;
    p.Size.X = h.ResolutionX;
    p.Size.Y = h.ResolutionY;
    p.Size.Millimeter = {h.SizeX, h.SizeY};
    p.Size.Layers = static_cast<int>(h.LayerCount);
    p.Size.LayerHeight = h.LayerThickness;
    p.Exposure = ExposureOf(h.ExposureTime, h.StaticTimeDelay, h.TurnOffTime, h.NormalWaits, h.LightPower, h.NormalLift,
                            h.NormalRetract);
    // Assigns only the Exposure part of Bottom; Count and Transition follow. The header has a
    // single TurnOffTime, so it serves both the bottom and the normal layers.
    static_cast<printfile::Exposure&>(p.Bottom) =
        ExposureOf(h.BottomExposureTime, h.StaticTimeDelay, h.TurnOffTime, h.BottomWaits, h.BottomLightPower,
                   h.BottomLift, h.BottomRetract);
    p.Bottom.Count = TruncateFloat<int>(h.BottomLayerCount);
    p.Bottom.Transition = h.TransitionLayers;
    if (!h.PrinterName.empty()) p.Metadata["Machine"] = h.PrinterName;
    if (!h.ResinProfileName.empty()) p.Metadata[kMaterialName] = h.ResinProfileName;
    p.Preview[PreviewTiny] = DecodePreview(h.SmallPreview, kSmallPreviewSize);
    p.Preview[PreviewHuge] = DecodePreview(h.LargePreview, kLargePreviewSize);
    return p;
}

// Blocks vary in length and the file is read without an offset table, so each block's place is
// known only after the head of the one before it.
std::vector<LayerBlock> ReadLayerBlocks(std::span<const std::uint8_t> file, const Header& h) {
    // Tested before the vector is sized, so a corrupt count cannot demand a huge allocation: 1000
    // layers need at least 74,000 bytes. The product is taken in 64 bits to avoid wrapping.
    if (std::uint64_t{h.LayerCount} * kMinLayerBlock > file.size()) {
        Fail("goo: {} layers cannot fit in a file of {} bytes", h.LayerCount, file.size());
    }
    std::vector<LayerBlock> layers(h.LayerCount);
    std::uint64_t at = h.LayerContentOffset;
    for (std::uint32_t i = 0; i < h.LayerCount; ++i) {
        try {
            LayerBlock& block = layers[i];
            block.settings = ReadLayerHead(file, at, block.dataSize);
            // A block at 195477 with 100 data bytes has its image at 195547, its delimiter at
            // 195647 and the next block at 195649.
            block.dataOffset = at + kLayerHeadSize;
            auto closing = SliceOf(file, block.dataOffset + block.dataSize, kDelimiter.size(), "goo: layer block");
            if (!std::equal(closing.begin(), closing.end(), kDelimiter.begin())) {
                Fail("missing delimiter after the layer image at offset {}", block.dataOffset + block.dataSize);
            }
            at = block.dataOffset + block.dataSize + kDelimiter.size();
        } catch (const Error& e) {
            Fail("goo: layer {}: {}", i + 1, e.what());
        }
    }
    // With no layers, the offset comes straight from the header and may lie past the end, where
    // subspan would be undefined; the cap leaves an empty span, which fails the next test.
    auto ending = file.subspan(std::min<std::uint64_t>(at, file.size()));
    if (ending.size() < kEnding.size() || !std::equal(kEnding.begin(), kEnding.end(), ending.begin())) {
        Fail("goo: the file does not close with the GOO ending after its {} layers (offset {})", h.LayerCount, at);
    }
    return layers;
}

// The 19 characters fit the header's 24-byte field.
std::string FileTime() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    return std::string(text, std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local));
}

// Refuses rather than casts, since 65536 would wrap to 0.
std::uint16_t Resolution(int pixels, const char* axis) {
    if (pixels < 0 || pixels > 0xFFFF)
        Fail("goo: a screen of {} pixels in {} does not fit the file's 16 bits", pixels, axis);
    return static_cast<std::uint16_t>(pixels);
}

// Carries one layer from the encoding callback to the writing callback in Encode.
struct PendingLayer {
    EncodedLayer encoded;
    LayerSettings settings;
    bool asHeaderSays = true;  // the header's bottom and normal settings give this layer its own
};

}  // namespace

std::shared_ptr<const printfile::Printable> GooFormatter::Decode(Blob blob) const {
    std::span<const std::uint8_t> file(*blob);
    const Header header = ReadHeader(file);
    // Widened first, because two 16-bit values multiply as int and 65535 x 65535 would overflow
    // it.
    if (std::uint64_t{header.ResolutionX} * header.ResolutionY > kMaxLayerPixels) {
        Fail("goo: resolution {}x{} is too large", header.ResolutionX, header.ResolutionY);
    }
    std::vector<LayerBlock> layers = ReadLayerBlocks(file, header);
    return std::make_shared<GooPrint>(PropertiesOf(header), blob, header.AdvancedMode, header.StaticTimeDelay,
                                      header.GreyScaleLevel, std::move(layers));
}

// Sizes are checked before anything is written, so a print that cannot fit leaves the output
// untouched.
void GooFormatter::Encode(std::ostream& out, const printfile::Printable& printable) const {
    const printfile::Size size = printable.Size();
    if (size.Layers < 0) Fail("goo: invalid print size");
    Header h;
    h.ResolutionX = Resolution(size.X, "x");
    h.ResolutionY = Resolution(size.Y, "y");
    // The header is written last, over its placeholder: an output that cannot go back gets the
    // file through a buffer.
    if (out.tellp() == std::streampos(-1)) {
        // A string stream can seek, so the nested call takes the direct path and does not recurse
        // again.
        std::stringstream buffer;
        Encode(buffer, printable);
        out << buffer.rdbuf();
        if (!out) Fail("goo: write failed");
        return;
    }
    // The header's exposures and each layer's pass through the same Stored, so differences the
    // file cannot hold do not switch on advanced mode.
    const printfile::Exposure normal = Stored(printable.Exposure());
    printfile::Bottom bottom = printable.Bottom();
    static_cast<printfile::Exposure&>(bottom) = Stored(bottom);
    // A count of -1 would otherwise be stored as 4,294,967,295.
    bottom.Count = std::max(bottom.Count, 0);
    bottom.Transition = std::clamp(bottom.Transition, 0, 0xFFFF);

    // The stream may already hold data, so the header goes back to this position and not to offset
    // 0.
    const std::streampos base = out.tellp();
    auto put = [&](std::span<const std::uint8_t> bytes) {
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!out) Fail("goo: write failed");
    };
    // WriteHeader fails unless it produces exactly this many bytes, so the real header covers the
    // placeholder without touching the first layer.
    const Bytes placeholder(kHeaderSize, 0);
    put(placeholder);

    const size_t layerCount = static_cast<size_t>(size.Layers);
    std::vector<PendingLayer> pending(layerCount);
    std::uint64_t litPixels = 0;
    bool advanced = false;
    float top = 0;
    Bytes head;
    // The first callback writes only its own slot of pending; the totals and the stream change
    // only in the second. That one must run in index order, as blocks carry no layer number.
    // Moving the slot out frees the encoded bytes once they are written.
    WithLayersInOrder(
        printable,
        [&](const printfile::Printable& p, int index) {
            PendingLayer& layer = pending[static_cast<size_t>(index)];
            layer.encoded = EncodeLayer(*LayerImageLease(p, index));
            const printfile::Exposure e = Stored(p.LayerExposure(index));
            const float z = p.LayerZ(index);
            layer.settings = SettingsOf(e, z);
            layer.asHeaderSays =
                e == DefaultLayerExposure(normal, bottom, index) && z == DefaultLayerZ(size.LayerHeight, index);
        },
        [&](int index) {
            PendingLayer layer = std::move(pending[static_cast<size_t>(index)]);
            litPixels += layer.encoded.litPixels;
            advanced |= !layer.asHeaderSays;
            // The maximum, not the last Z, so layers need not rise steadily; it stays 0 for a
            // print without layers.
            top = std::max(top, layer.settings.Z);
            head.clear();
            WriteLayerHead(head, layer.settings, static_cast<std::uint32_t>(layer.encoded.data.size()));
            put(head);
            put(layer.encoded.data);
            put(kDelimiter);
        });
    put(kEnding);

    h.SoftwareName = kSoftwareName;
    h.SoftwareVersion = kSoftwareVersion;
    h.FileTime = FileTime();
    if (auto machine = MetadataText(printable, "Machine")) h.PrinterName = *machine;
    if (auto resin = MetadataText(printable, kMaterialName)) h.ResinProfileName = *resin;
    h.AntiAliasingLevel = 1;
    auto tiny = printable.Preview(PreviewTiny), huge = printable.Preview(PreviewHuge);
    // Either preview stands in for the other, and with neither both squares are black.
    h.SmallPreview = EncodePreview(tiny ? tiny : huge, kSmallPreviewSize);
    h.LargePreview = EncodePreview(huge ? huge : tiny, kLargePreviewSize);
    h.LayerCount = static_cast<std::uint32_t>(layerCount);
    h.SizeX = size.Millimeter.X;
    h.SizeY = size.Millimeter.Y;
    h.SizeZ = top;
    h.LayerThickness = size.LayerHeight;
    h.ExposureTime = normal.LightOnTime;
    // Makes a reader take TurnOffTime instead of the waits, which are left at zero.
    h.StaticTimeDelay = false;
    h.TurnOffTime = normal.LightOffTime;
    h.BottomExposureTime = bottom.LightOnTime;
    h.BottomLayerCount = static_cast<std::uint32_t>(bottom.Count);
    h.BottomLift = LiftOf(bottom);
    h.NormalLift = LiftOf(normal);
    h.BottomRetract = RetractOf(bottom);
    h.NormalRetract = RetractOf(normal);
    h.BottomLightPower = bottom.LightPWM;
    h.LightPower = normal.LightPWM;
    h.AdvancedMode = advanced;
    h.PrintTime = PrintSeconds(printable);
    // Square millimetres per pixel, or 0 for an empty screen. On 11520 x 5120 pixels over 218.88 x
    // 122.88 mm it is 0.000456, so a million lit pixels at 0.05 mm make 22.8 mm³.
    const double pixelArea =
        size.X > 0 && size.Y > 0 ? double(size.Millimeter.X) * size.Millimeter.Y / (double(size.X) * size.Y) : 0;
    const double volume = double(litPixels) * pixelArea * size.LayerHeight;  // mm³
    h.TotalVolume = float(volume);
    h.TotalPrice = float(ResinCost(printable, volume / 1000));
    h.PriceUnit.assign(1, '$');
    // Tells LayerImage to use the pixel values as they are, without the scaling by 17.
    h.GreyScaleLevel = true;
    h.TransitionLayers = static_cast<std::uint16_t>(bottom.Transition);
    Bytes header;
    header.reserve(kHeaderSize);
    WriteHeader(header, h);
    out.seekp(base);
    put(header);
    // Leaves the stream at its end, so later writes do not land on the first layer; the check
    // after it also catches a failed seek.
    out.seekp(0, std::ios::end);
    if (!out) Fail("goo: write failed");
}

void Register() {
    RegisterFormat(".goo", [](const std::string&) { return std::make_unique<GooFormatter>(); });
    // The makers' published screens: 12K panels have pixels of 19 x 24 um, the 16K one 14 x 19 um.
    const std::vector<std::string> none;
    RegisterMachine("saturn3-ultra", "Elegoo", "Saturn 3 Ultra", 11520, 5120, 218.88f, 122.88f, ".goo", none);
    RegisterMachine("saturn4-ultra", "Elegoo", "Saturn 4 Ultra", 11520, 5120, 218.88f, 122.88f, ".goo", none);
    RegisterMachine("saturn4-ultra-16k", "Elegoo", "Saturn 4 Ultra 16K", 15120, 6230, 211.68f, 118.37f, ".goo", none);
    // Both have square pixels of 18 um: 153.36 / 8520 and 77.76 / 4320 are each 0.018 mm.
    RegisterMachine("mars4-ultra", "Elegoo", "Mars 4 Ultra", 8520, 4320, 153.36f, 77.76f, ".goo", none);
    RegisterMachine("mars5-ultra", "Elegoo", "Mars 5 Ultra", 8520, 4320, 153.36f, 77.76f, ".goo", none);
}

}  // namespace stiltwork::printfile::goo
