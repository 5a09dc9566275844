/*
 * Reads and writes print files made of a fixed header, an optional preview and length-prefixed
 * layer blocks. Decode checks the name, turns the header into Properties and slices the blocks
 * without unpacking them, so damaged runs show up later, when LayerImage decodes a block. Encode
 * writes the same parts in the same order, packing layers on worker threads and writing them in
 * turn through WithLayersInOrder. There is no layer table: a block is found by stepping over the
 * ones before it, so header, preview and length prefixes must agree to the byte.
 */
#include "printfile/lgs/lgs_format.hpp"

#include "printfile/layers.hpp"
#include "printfile/lgs/lgs_records.hpp"
#include "printfile/lgs/nibble_rle.hpp"
#include "printfile/registry.hpp"

#include <cmath>
#include <cstring>

namespace stiltwork::printfile::lgs {

namespace {

constexpr char kName[8] = {'L', 'o', 'n', 'g', 'e', 'r', '3', 'D'};
// No Longer printer has more pixels than this; a header claiming more is damaged.
constexpr std::uint64_t kMaxLayerPixels = 0x0FFFFFFF;

// Holds the layers still packed: LayerImage decodes the block at each call, keeps no picture, and
// adds the layer number to errors from DecodeLayer, which does not know it.
class LgsPrint : public Print {
  public:
    LgsPrint(Properties properties, Blob file, std::vector<std::span<const std::uint8_t>> blocks)
        : Print(std::move(properties)), file_(std::move(file)), blocks_(std::move(blocks)) {}

    GrayImage LayerImage(int index) const override {
        try {
            return DecodeLayer(blocks_.at(index), properties_.Size.X, properties_.Size.Y);
        } catch (const Error& e) {
            Fail("lgs: layer {}: {}", index, e.what());
        }
    }

  private:
    Blob file_;  // the blocks point into it
    std::vector<std::span<const std::uint8_t>> blocks_;
};

// Five bits per colour: red in bits 11-15, green in 6-10, blue in 0-4, with bit 5 left 0 and alpha
// dropped. The colour 255, 128, 0 becomes 31 << 11 | 16 << 6 | 0 = 0xFC00, which ReadPreview turns
// into 255, 135, 7.
std::uint16_t PreviewWord(const std::uint8_t* p) {
    return static_cast<std::uint16_t>((p[0] >> 3) << 11 | (p[1] >> 3) << 6 | (p[2] >> 3));
}

RgbaImage ReadPreview(std::span<const std::uint8_t> file, std::uint32_t width, std::uint32_t height) {
    // The product is taken in 64 bits; in 32 bits a size of 65536 x 65536 would come out as 0.
    auto words = SliceOf(file, sizeof(Header), std::uint64_t{width} * height * 2, "lgs: preview");
    RgbaImage image(static_cast<int>(width), static_cast<int>(height));
    for (size_t i = 0; i < words.size() / 2; ++i) {
        const unsigned w = static_cast<unsigned>(words[2 * i] << 8 | words[2 * i + 1]);
        std::uint8_t* p = &image.pixels[i * 4];
        // Setting the low three bits takes 31 to 255, so white stays white, while black reads back
        // as 7.
        p[0] = static_cast<std::uint8_t>((w >> 11) << 3 | 7);
        p[1] = static_cast<std::uint8_t>(((w >> 6) & 0x1F) << 3 | 7);
        p[2] = static_cast<std::uint8_t>((w & 0x1F) << 3 | 7);
        p[3] = 255;
    }
    return image;
}

// Writes the high byte of each word first, the order ReadPreview expects.
Bytes PreviewBytes(const RgbaImage& image) {
    Bytes out;
    out.reserve(image.pixels.size() / 2);
    for (size_t i = 0; i < image.pixels.size(); i += 4) {
        const std::uint16_t w = PreviewWord(&image.pixels[i]);
        out.push_back(static_cast<std::uint8_t>(w >> 8));
        out.push_back(static_cast<std::uint8_t>(w));
    }
    return out;
}

// The comparison is negated so that NaN fails too. The upper limit keeps the cast to int in range;
// a fraction is dropped.
int PixelCount(float value, const char* what) {
    if (!(value >= 0) || value > 1e6f) Fail("lgs: {} of {} pixels is out of range", what, value);
    return static_cast<int>(value);
}

Properties ReadProperties(const Header& h) {
    Properties p;
    p.Size.X = PixelCount(h.ImageX, "image width");
    p.Size.Y = PixelCount(h.ImageY, "image height");
    // Two sides of up to 1,000,000 can overflow 32 bits when multiplied, hence the wide type.
    if (static_cast<std::uint64_t>(p.Size.X) * p.Size.Y > kMaxLayerPixels) {
        Fail("lgs: resolution {}x{} is too large", p.Size.X, p.Size.Y);
    }
    p.Size.Millimeter = {h.ImageX / h.PixelPerMmX, h.ImageY / h.PixelPerMmY};
    p.Size.Layers = static_cast<int>(std::min<std::uint32_t>(h.LayerCount, INT32_MAX));
    p.Size.LayerHeight = h.LayerHeight;
    auto& n = p.Exposure;
    n.LightOnTime = h.ExposureTimeMs / 1000;
    n.LightOffTime = h.LightOffDelayMs / 1000;
    n.LightPWM = 255;
    n.LiftHeight = h.LiftHeight;
    n.LiftSpeed = h.LiftSpeed;
    auto& b = p.Bottom;
    b.LightOnTime = h.BottomExposureTimeMs / 1000;
    b.LightOffTime = h.BottomLightOffDelayMs / 1000;
    b.LightPWM = 255;
    b.LiftHeight = h.BottomLiftHeight;
    b.LiftSpeed = h.BottomLiftSpeed;
    // The header keeps the bottom as a height; count x thickness in float32 is rarely exact
    // (3 x 0.05 reads back as 2.9999998 layers), so the quotient is taken to the nearest
    // thousandth before its fraction is dropped.
    b.Count = h.LayerHeight > 0
                  ? TruncateFloat<int>(std::floor(static_cast<double>(h.BottomHeight) / h.LayerHeight + 1e-3))
                  : 0;
    // A negative BottomHeight would otherwise give a negative count.
    if (b.Count < 0) b.Count = 0;
    return p;
}

}  // namespace

std::shared_ptr<const printfile::Printable> LgsFormatter::Decode(Blob blob) const {
    std::span<const std::uint8_t> file(*blob);
    if (file.size() < sizeof(kName) || std::memcmp(file.data(), kName, sizeof(kName)) != 0) {
        Fail("unexpected header magic number");
    }
    const auto header = ReadRecord<Header>(file, 0, "lgs: header");
    Properties props = ReadProperties(header);
    std::uint64_t offset = sizeof(Header);
    if (header.PreviewSizeX != 0 && header.PreviewSizeY != 0) {
        props.Preview[PreviewTiny] = ReadPreview(file, header.PreviewSizeX, header.PreviewSizeY);
        // Must match what ReadPreview consumed: a 320 x 240 preview puts the first length prefix
        // at 180 + 153,600 = 153,780.
        offset += std::uint64_t{header.PreviewSizeX} * header.PreviewSizeY * 2;
    }
    std::vector<std::span<const std::uint8_t>> blocks;
    while (offset < file.size()) {
        const auto size = ReadRecord<std::uint32_t>(file, offset, "lgs: layer size");
        blocks.push_back(SliceOf(file, offset + 4, size, "lgs: layer data"));
        // Widened before adding, as a size near the 32-bit limit would wrap and leave the offset
        // inside the same block.
        offset += 4 + std::uint64_t{size};
    }
    // Extra blocks are accepted; with fewer than announced, some layer numbers would have no data.
    if (blocks.size() < static_cast<size_t>(props.Size.Layers)) {
        Fail("lgs: {} layers announced, {} found", props.Size.Layers, blocks.size());
    }
    return std::make_shared<LgsPrint>(std::move(props), blob, std::move(blocks));
}

void LgsFormatter::Encode(std::ostream& out, const printfile::Printable& printable) const {
    const printfile::Size size = printable.Size();
    const printfile::Exposure normal = printable.Exposure();
    const printfile::Bottom bottom = printable.Bottom();
    if (size.X < 0 || size.Y < 0 || size.Layers < 0) Fail("lgs: invalid print size");
    auto preview = printable.Preview(PreviewTiny);
    const bool withPreview = preview && !preview->Empty();

    // Zeroing matters: fields not set below go out as 0, and preview sizes of 0 tell Decode that
    // the layer blocks follow the header directly.
    Header h{};
    std::memcpy(h.Name, kName, sizeof(kName));
    h.Uint_08 = 0xFF000001;
    h.Uint_0c = 1;
    h.Uint_10 = static_cast<std::uint32_t>(model_);
    h.Uint_18 = 34;
    h.PixelPerMmY = static_cast<float>(size.Y) / size.Millimeter.Y;
    h.PixelPerMmX = static_cast<float>(size.X) / size.Millimeter.X;
    h.ImageY = static_cast<float>(size.Y);
    h.ImageX = static_cast<float>(size.X);
    h.LayerHeight = size.LayerHeight;
    h.ExposureTimeMs = normal.LightOnTime * 1000;
    h.BottomExposureTimeMs = bottom.LightOnTime * 1000;
    h.Float_38 = 10;
    h.LightOffDelayMs = normal.LightOffTime * 1000;
    h.BottomLightOffDelayMs = bottom.LightOffTime * 1000;
    // 20 bottom layers of 0.05 are stored as a height of 1.0, which ReadProperties divides back
    // into a count.
    h.BottomHeight = static_cast<float>(bottom.Count) * size.LayerHeight;
    h.Float_48 = 0.6f;
    h.BottomLiftHeight = bottom.LiftHeight;
    h.LiftHeight = normal.LiftHeight;
    h.LiftSpeed = h.LiftSpeed_ = normal.LiftSpeed;
    h.BottomLiftSpeed = h.BottomLiftSpeed_ = bottom.LiftSpeed;
    h.Float_64 = 5;
    h.Float_68 = 60;
    h.Float_6c = 10;
    h.Float_70 = 600;
    h.Float_74 = 600;
    h.Float_78 = 2;
    h.Float_7c = 0.2f;
    h.Float_80 = 60;
    h.Float_84 = 1;
    h.Float_88 = 6;
    h.Float_8c = 150;
    h.Float_90 = 1001;
    h.Float_94 = model_ == 30 ? 170 : 140;
    h.LayerCount = static_cast<std::uint32_t>(size.Layers);
    h.Uint_a8 = 4;
    if (withPreview) {
        h.PreviewSizeX = static_cast<std::uint32_t>(preview->width);
        h.PreviewSizeY = static_cast<std::uint32_t>(preview->height);
    }
    // The struct goes out as it lies in memory, so its field order and size are the file layout.
    out.write(reinterpret_cast<const char*>(&h), sizeof(h));
    if (withPreview) {
        Bytes words = PreviewBytes(*preview);
        out.write(reinterpret_cast<const char*>(words.data()), static_cast<std::streamsize>(words.size()));
    }

    // The blocks follow each other in layer order; each is written and let go as soon as the
    // layers before it are, so the writer never holds the whole print.
    std::vector<Bytes> blocks(static_cast<size_t>(size.Layers));
    // Workers fill their own slots and the vector is not resized, so the slots need no lock here;
    // WithLayersInOrder marks a layer made under its mutex before finish reads the slot.
    WithLayersInOrder(
        printable,
        [&](const printfile::Printable& p, int index) {
            const LayerImageLease lease(p, index);
            const GrayImage& picture = *lease;
            // The file stores one size for the whole print, and DecodeLayer rejects a block whose
            // runs do not add up to it.
            if (picture.width != size.X || picture.height != size.Y) {
                Fail("lgs: layer {}: image is {}x{}, expected {}x{}", index, picture.width, picture.height, size.X,
                     size.Y);
            }
            blocks[static_cast<size_t>(index)] = EncodeLayer(picture);
        },
        [&](int index) {
            // Moving the block out frees its memory when this call returns.
            Bytes block = std::move(blocks[static_cast<size_t>(index)]);
            const std::uint32_t length = static_cast<std::uint32_t>(block.size());
            out.write(reinterpret_cast<const char*>(&length), sizeof(length));
            out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size()));
            // Checked per layer so that a failed write ends the work early.
            if (!out) Fail("lgs: write failed");
        });
    // With no layers finish does not run, and this check is the one that notices a failed header
    // or preview.
    if (!out) Fail("lgs: write failed");
}

// The model number ends up in the header and picks Float_94. Decode does not look at it, so either
// formatter reads files of both kinds.
void Register() {
    RegisterFormat(".lgs", [](const std::string&) { return std::make_unique<LgsFormatter>(10); });
    RegisterFormat(".lgs30", [](const std::string&) { return std::make_unique<LgsFormatter>(30); });
    RegisterMachine("orange10", "Longer", "Orange 10", 480, 854, 55.44f, 98.64f, ".lgs", {});
    RegisterMachine("orange30", "Longer", "Orange 30", 1440, 2560, 68.04f, 120.96f, ".lgs30", {});
}

}  // namespace stiltwork::printfile::lgs
