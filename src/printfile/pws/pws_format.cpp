/*
 * Reads and writes print files built from a file mark with the offsets, marked sections for
 * header, preview and layer table, and the layer images. Decode checks the tables and returns a
 * PwsPrint, which keeps the file's bytes and decodes a layer only when its image is asked for.
 * Encode writes the parts front to back with zeros in place of the layer table, then goes back to
 * fill it in. Speeds are mm/s in the file and mm/min in a print, so both directions convert by 60.
 */
#include "printfile/pws/pws_format.hpp"

#include "printfile/cbddlp/bit_rle.hpp"
#include "printfile/layers.hpp"
#include "printfile/pws/gray4_rle.hpp"
#include "printfile/pws/pws_records.hpp"
#include "printfile/registry.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <sstream>

namespace stiltwork::printfile::pws {

namespace {

constexpr std::uint64_t kMaxLayerPixels = 0x0FFFFFFF;
constexpr int kPreviewWidth = 224;
constexpr int kPreviewHeight = 168;
constexpr int kPreviewResolution = 42;

bool ValidAntiAlias(std::uint32_t levels) { return levels == 1 || levels == 2 || levels == 4 || levels == 8; }

// Zero-fills the rest of the mark, because ReadSection and Decode compare all 12 bytes. The text
// must be no longer than 12 bytes, as the copy itself has no limit.
void SetMark(std::uint8_t (&mark)[12], const char* text) {
    std::memset(mark, 0, sizeof(mark));
    std::memcpy(mark, text, std::strlen(text));
}

// Shows the bytes as numbers, so a damaged mark stays readable in a message: "HEADER" gives [72 69
// 65 68 69 82 0 0 0 0 0 0].
std::string MarkText(const std::uint8_t (&mark)[12]) {
    std::string out = "[";
    for (size_t i = 0; i < 12; ++i) out += fmt::format("{}{}", i ? " " : "", mark[i]);
    return out + "]";
}

// The Length bytes of the section at offset, after checking its mark.
std::span<const std::uint8_t> ReadSection(std::span<const std::uint8_t> file, std::uint32_t offset, const char* name,
                                          size_t recordSize) {
    auto head = ReadRecord<SectionHead>(file, offset, "pws: section head");
    std::uint8_t expected[12];
    SetMark(expected, name);
    if (std::memcmp(head.Mark, expected, sizeof(expected)) != 0) {
        Fail("section mark expected {}, got {}", MarkText(expected), MarkText(head.Mark));
    }
    // The sum is formed in 64 bits, so an offset close to 4 GiB cannot wrap round to the start of
    // the file.
    auto body = SliceOf(file, std::uint64_t{offset} + sizeof(SectionHead), head.Length, "pws: section");
    // RecordOf relies on this minimum and does not check again. A longer section is accepted, as
    // the preview's pixels and the layer records follow their fixed part.
    if (body.size() < recordSize) Fail("pws: section {} of {} bytes is shorter than its record", name, body.size());
    return body;
}

// Copies instead of casting the pointer, since a section may start at any byte offset and T could
// be misaligned there. The body must hold at least sizeof(T) bytes.
template <class T>
T RecordOf(std::span<const std::uint8_t> body) {
    T record;
    std::memcpy(&record, body.data(), sizeof(T));
    return record;
}

// A print backed by the file it was read from. It holds on to the blob because the records' image
// addresses count from the start of the file, and each image request decodes afresh from those
// bytes.
class PwsPrint : public Print {
  public:
    PwsPrint(Properties properties, Blob file, HeaderRecord header, std::vector<LayerDefRecord> records,
             SliceFormat sliceFormat)
        : Print(std::move(properties)),
          file_(std::move(file)),
          header_(header),
          records_(std::move(records)),
          sliceFormat_(sliceFormat) {}

    printfile::Exposure LayerExposure(int index) const override {
        printfile::Exposure e = Print::LayerExposure(index);
        // Only these three values come from the layer's record; off time, retract values and power
        // keep the default rule. A stored lift speed of 1.5 mm/s becomes 90 mm/min.
        if (header_.PerLayerOverride != 0) {
            const LayerDefRecord& r = records_.at(index);
            e.LightOnTime = r.LightOnTime;
            e.LiftHeight = r.LiftHeight;
            e.LiftSpeed = r.LiftSpeed * 60;
        }
        return e;
    }

    GrayImage LayerImage(int index) const override {
        try {
            return Decode(records_.at(index));
        } catch (const Error& e) {
            // Names the layer counting from 1, while index counts from 0.
            Fail("pws: layer {}: {}", index + 1, e.what());
        }
    }

  private:
    GrayImage Decode(const LayerDefRecord& record) const {
        auto data = SliceOf(*file_, record.ImageAddr, record.ImageLength, "layer image");
        // The cast comes first so that the product is formed in 64 bits, not in int.
        const std::uint64_t pixels = static_cast<std::uint64_t>(properties_.Size.X) * properties_.Size.Y;
        // Both size checks run before the image is allocated, so a short stream with a huge
        // resolution fails without taking the memory. For 480x854, or 409920 pixels, at least 201
        // bytes are needed here.
        if (sliceFormat_ == SliceFormat::Gray4) {
            // Two bytes cover at most 4095 pixels.
            if (data.size() * 2048 < pixels) {
                Fail("image ended short: {} bytes cannot cover {} pixels", data.size(), pixels);
            }
        } else if (ValidAntiAlias(header_.AntiAlias)) {
            CheckBitStreamCovers(data.size(), pixels, header_.AntiAlias);
        }
        GrayImage image(properties_.Size.X, properties_.Size.Y);
        if (sliceFormat_ == SliceFormat::Gray4) {
            DecodeGray4(data, image);
            return image;
        }
        const std::uint32_t levels = header_.AntiAlias;
        // The check above skips a bad level count so that it is reported here with its own
        // message.
        if (!ValidAntiAlias(levels)) Fail("invalid Anti-Alias image set: {} levels", levels);
        size_t pos = 0;
        // The levels lie back to back in one stream without a table of their starts, so each call
        // must begin at the position the one before returned. All of them add into the same
        // pixels, which CountsToGray converts once after the last level.
        for (std::uint32_t level = 0; level < levels; ++level) {
            try {
                pos = AddBitLevel(data, pos, image.pixels);
            } catch (const Error& e) {
                Fail("antialias {}/{}: {}", level, levels, e.what());
            }
        }
        CountsToGray(image.pixels, static_cast<int>(levels));
        return image;
    }

    Blob file_;
    HeaderRecord header_;
    std::vector<LayerDefRecord> records_;
    SliceFormat sliceFormat_;
};

// Pixels are 16-bit words, low byte first, with 5 bits red, 6 green and 5 blue. The section must
// hold exactly the bytes its size calls for: 224x168 needs 75264. A width or height of 0 with no
// pixel bytes means there is no preview, which is how Encode stores a missing one.
std::optional<RgbaImage> ReadPreview(std::span<const std::uint8_t> body) {
    auto record = RecordOf<PreviewRecord>(body);
    auto data = body.subspan(sizeof(PreviewRecord));
    const std::uint64_t expected = std::uint64_t{record.Width} * record.Height * 2;
    if (data.size() != expected) {
        Fail("preview image {}x{}: Expected {} bytes of image, got {}", record.Width, record.Height, expected,
             data.size());
    }
    if (expected == 0) return std::nullopt;
    RgbaImage image(static_cast<int>(record.Width), static_cast<int>(record.Height));
    for (size_t i = 0; i < expected / 2; ++i) {
        const std::uint16_t w = static_cast<std::uint16_t>(data[2 * i] | data[2 * i + 1] << 8);
        const std::uint32_t r5 = w >> 11, g6 = (w >> 5) & 0x3F, b5 = w & 0x1F;
        std::uint8_t* p = &image.pixels[i * 4];
        // Fills the free low bits from the value's own low bits, so 0 stays 0 and 31 becomes 255.
        // Red 17 becomes 137, and the shift by 3 in EncodePreview turns that back into 17.
        p[0] = static_cast<std::uint8_t>(r5 << 3 | (r5 & 7));
        p[1] = static_cast<std::uint8_t>(g6 << 2 | (g6 & 3));
        p[2] = static_cast<std::uint8_t>(b5 << 3 | (b5 & 7));
        p[3] = 255;
    }
    return image;
}

// Scales every picture to the fixed preview size, whatever its proportions, and drops alpha. Pure
// red packs to 0xF800 and is written as 00 F8, the byte order ReadPreview expects.
Bytes EncodePreview(const RgbaImage& source) {
    RgbaImage scaled = ScaleNearest(source, kPreviewWidth, kPreviewHeight);
    Bytes out;
    out.reserve(scaled.pixels.size() / 2);
    for (size_t i = 0; i < scaled.pixels.size(); i += 4) {
        const std::uint8_t* p = &scaled.pixels[i];
        const std::uint16_t w = static_cast<std::uint16_t>((p[0] >> 3) << 11 | (p[1] >> 2) << 5 | p[2] >> 3);
        out.push_back(static_cast<std::uint8_t>(w));
        out.push_back(static_cast<std::uint8_t>(w >> 8));
    }
    return out;
}

// The one-bit code appends one stream per level, in the order PwsPrint::Decode reads them. The
// count is not in the stream, so levels must equal the AntiAlias value in the header. The four-bit
// code ignores levels.
Bytes EncodeLayer(const GrayImage& image, SliceFormat format, int levels) {
    if (format == SliceFormat::Gray4) return EncodeGray4(image);
    Bytes out;
    for (int k = 0; k < levels; ++k) EncodeBitLevel(image, LevelThreshold(k, levels), out);
    return out;
}

// Adds the record's bytes as they lie in memory, so T must be plain data with the layout of the
// file.
template <class T>
void Append(Bytes& out, const T& record) {
    const size_t at = out.size();
    out.resize(at + sizeof(T));
    std::memcpy(out.data() + at, &record, sizeof(T));
}

Bytes SectionBytes(const char* name, const Bytes& body) {
    SectionHead head{};
    SetMark(head.Mark, name);
    // Length counts the body alone, without the 16 bytes of the head, as ReadSection expects.
    head.Length = static_cast<std::uint32_t>(body.size());
    Bytes out(sizeof(SectionHead) + body.size());
    std::memcpy(out.data(), &head, sizeof(SectionHead));
    if (!body.empty()) std::memcpy(out.data() + sizeof(SectionHead), body.data(), body.size());
    return out;
}

}  // namespace

// The option writes straight into antiAlias_ when the arguments are parsed. Its value is checked
// in Encode, and reading takes the level count from the file's header instead.
PwsFormatter::PwsFormatter(SliceFormat sliceFormat) : sliceFormat_(sliceFormat) {
    options_.AddInt("anti-alias", 'a', &antiAlias_, 1, "Override antialias level (1,2,4,8)");
}

// Reads the tables only. A damaged layer stream therefore goes unnoticed here and fails later, in
// LayerImage.
std::shared_ptr<const printfile::Printable> PwsFormatter::Decode(Blob blob) const {
    std::span<const std::uint8_t> file(*blob);
    const auto mark = ReadRecord<FileMark>(file, 0, "pws: file mark");
    std::uint8_t anycubic[12];
    SetMark(anycubic, "ANYCUBIC");
    if (std::memcmp(mark.Mark, anycubic, sizeof(anycubic)) != 0) {
        Fail("invalid Filemark mark {}, expected {}", MarkText(mark.Mark), MarkText(anycubic));
    }
    if (mark.Version != 1) Fail("invalid Version {}, exepcted {}", mark.Version, 1);

    const auto header = RecordOf<HeaderRecord>(ReadSection(file, mark.HeaderAddr, "HEADER", sizeof(HeaderRecord)));
    if (std::uint64_t{header.ResolutionX} * header.ResolutionY > kMaxLayerPixels) {
        Fail("pws: resolution {}x{} is too large", header.ResolutionX, header.ResolutionY);
    }
    auto previewBody = ReadSection(file, mark.PreviewAddr, "PREVIEW", sizeof(PreviewRecord));
    // The minimum covers just the layer count; the records behind it are sliced separately once
    // the count is known.
    auto layerBody = ReadSection(file, mark.LayerDefAddr, "LAYERDEF", sizeof(std::uint32_t));

    std::uint32_t count;
    std::memcpy(&count, layerBody.data(), sizeof(count));
    // The length is a 64-bit product, so a large count cannot wrap to a small one, and the slice
    // is taken before the vector is sized from the same count.
    auto recordBytes =
        SliceOf(layerBody, sizeof(count), std::uint64_t{count} * sizeof(LayerDefRecord), "pws: layer records");
    std::vector<LayerDefRecord> records(count);
    if (!records.empty()) std::memcpy(records.data(), recordBytes.data(), recordBytes.size());

    Properties p;
    p.Size.X = static_cast<int>(header.ResolutionX);
    p.Size.Y = static_cast<int>(header.ResolutionY);
    // Micrometres to millimetres, with one pixel size for both axes: 1440 pixels of 47.25 make
    // 68.04 mm.
    p.Size.Millimeter = {static_cast<float>(header.ResolutionX) * header.PixelSize / 1000,
                         static_cast<float>(header.ResolutionY) * header.PixelSize / 1000};
    p.Size.Layers = static_cast<int>(count);
    p.Size.LayerHeight = header.LayerHeight;
    auto& n = p.Exposure;
    n.LightOnTime = header.LightOnTime;
    n.LightOffTime = header.LightOffTime;
    // The header has no field for light power or retract height, so these are fixed values.
    n.LightPWM = 255;
    n.LiftHeight = header.LiftHeight;
    n.LiftSpeed = header.LiftSpeed * 60;
    n.RetractHeight = 0;
    n.RetractSpeed = header.RetractSpeed * 60;
    auto& b = p.Bottom;
    // The header gives bottom layers only their own light-on time, so everything else starts as a
    // copy of the normal exposure. The cast limits the assignment to the Exposure part of Bottom.
    static_cast<printfile::Exposure&>(b) = n;
    b.LightOnTime = header.BottomLightOnTime;
    // The file keeps this count as a float; 5.9 reads as 5 and NaN as 0.
    b.Count = TruncateFloat<int>(header.BottomLayers);
    b.Transition = 0;
    if (auto preview = ReadPreview(previewBody)) p.Preview[PreviewTiny] = std::move(*preview);
    return std::make_shared<PwsPrint>(std::move(p), blob, header, std::move(records), sliceFormat_);
}

// Writes the file at the stream's current position and leaves the stream at its end. The offsets
// inside count from that starting position.
void PwsFormatter::Encode(std::ostream& out, const printfile::Printable& printable) const {
    if (!ValidAntiAlias(static_cast<std::uint32_t>(antiAlias_))) {
        Fail("illegal --anti-alias setting: {} (must be 1, 2, 4 or 8)", antiAlias_);
    }
    const printfile::Size size = printable.Size();
    const printfile::Exposure normal = printable.Exposure();
    const printfile::Bottom bottom = printable.Bottom();
    if (size.X < 0 || size.Y < 0 || size.Layers < 0) Fail("pws: invalid print size");
    // The layer table is written last, before the layers: an output that cannot go back gets
    // the file through a buffer.
    if (out.tellp() == std::streampos(-1)) {
        // The inner call writes to a buffer that can seek, so it takes the direct path below. The
        // whole file is held in memory for this.
        std::stringstream buffer;
        Encode(buffer, printable);
        out << buffer.rdbuf();
        if (!out) Fail("pws: write failed");
        return;
    }

    HeaderRecord header{};
    // Taken from the width alone; a print without width gets 0 instead of a division by zero.
    header.PixelSize = size.X > 0 ? size.Millimeter.X / static_cast<float>(size.X) * 1000 : 0;
    header.LayerHeight = size.LayerHeight;
    header.LightOnTime = normal.LightOnTime;
    header.LightOffTime = normal.LightOffTime;
    header.BottomLightOnTime = bottom.LightOnTime;
    header.BottomLayers = static_cast<float>(bottom.Count);
    header.LiftHeight = normal.LiftHeight;
    header.LiftSpeed = normal.LiftSpeed / 60;
    header.RetractSpeed = normal.RetractSpeed / 60;
    header.AntiAlias = static_cast<std::uint32_t>(antiAlias_);
    header.ResolutionX = static_cast<std::uint32_t>(size.X);
    header.ResolutionY = static_cast<std::uint32_t>(size.Y);
    // Makes a reader use the values in each layer's record. Blended light-on times of transition
    // layers survive this way, although the header has no place for their count.
    header.PerLayerOverride = 1;
    Bytes headerBody;
    Append(headerBody, header);

    Bytes previewBody;
    // Without a picture the record stays all zero and no pixels follow it.
    PreviewRecord preview{};
    Bytes previewImage;
    if (auto tiny = printable.Preview(PreviewTiny); tiny && !tiny->Empty()) {
        preview.Width = kPreviewWidth;
        preview.Resolution = kPreviewResolution;
        preview.Height = kPreviewHeight;
        previewImage = EncodePreview(*tiny);
    }
    Append(previewBody, preview);
    previewBody.insert(previewBody.end(), previewImage.begin(), previewImage.end());

    const size_t layerCount = static_cast<size_t>(size.Layers);
    const Bytes headerSection = SectionBytes("HEADER", headerBody);
    const Bytes previewSection = SectionBytes("PREVIEW", previewBody);
    // Must be known before any layer is encoded, as the images start right behind the table. For
    // 100 layers it is 16 + 4 + 3200 = 3220 bytes.
    const std::uint64_t layerSectionSize = sizeof(SectionHead) + 4 + sizeof(LayerDefRecord) * layerCount;

    FileMark mark{};
    SetMark(mark.Mark, "ANYCUBIC");
    mark.Version = 1;
    mark.AreaNum = 4;
    // The parts follow each other without gaps. The header section starts at 48 and takes 96
    // bytes, so the preview starts at 144; with no picture it takes 44 bytes and the layer table
    // starts at 188.
    mark.HeaderAddr = sizeof(FileMark);
    mark.PreviewAddr = mark.HeaderAddr + static_cast<std::uint32_t>(headerSection.size());
    mark.LayerDefAddr = mark.PreviewAddr + static_cast<std::uint32_t>(previewSection.size());
    std::uint64_t next = mark.LayerDefAddr + layerSectionSize;
    if (next > UINT32_MAX) Fail("pws: file grows beyond 4 GiB");
    mark.LayerImageAddr = static_cast<std::uint32_t>(next);

    const std::streampos base = out.tellp();
    auto put = [&](const void* data, std::size_t length) {
        out.write(static_cast<const char*>(data), static_cast<std::streamsize>(length));
        if (!out) Fail("pws: write failed");
    };
    Bytes head;
    Append(head, mark);
    put(head.data(), head.size());
    put(headerSection.data(), headerSection.size());
    put(previewSection.data(), previewSection.size());
    // The layer table states where each layer lies, so it is written over a placeholder once
    // the layers are; they are written as they are encoded, in layer order.
    const std::vector<std::uint8_t> zeros(static_cast<size_t>(std::min<std::uint64_t>(layerSectionSize, 64 * 1024)), 0);
    // Writes the placeholder in pieces of at most 64 KiB: 5000 layers need 160020 bytes, which
    // take three writes.
    for (std::uint64_t left = layerSectionSize; left > 0;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, zeros.size()));
        put(zeros.data(), n);
        left -= n;
    }
    // Both vectors get their full size up front and are never resized. The encoding step touches
    // only the slots of its own index, so layers do not disturb each other.
    std::vector<Bytes> pending(layerCount);
    std::vector<LayerDefRecord> records(layerCount);
    WithLayersInOrder(
        printable,
        [&](const printfile::Printable& p, int index) {
            // The lease is a temporary, so the picture goes back to the print at the end of this
            // statement, before the exposure is read.
            pending[static_cast<size_t>(index)] = EncodeLayer(*LayerImageLease(p, index), sliceFormat_, antiAlias_);
            const printfile::Exposure e = p.LayerExposure(index);
            LayerDefRecord& r = records[static_cast<size_t>(index)];
            r.LightOnTime = e.LightOnTime;
            r.LiftHeight = e.LiftHeight;
            r.LiftSpeed = e.LiftSpeed / 60;
            r.LayerHeight = size.LayerHeight;
        },
        [&](int index) {
            // Moving the bytes out frees them once they are written. This step advances next and
            // the output stream together, so it depends on being called for one layer at a time,
            // in order.
            const Bytes image = std::move(pending[static_cast<size_t>(index)]);
            // Addresses are 32-bit, so the end of each image is checked before its start is
            // narrowed.
            if (next + image.size() > UINT32_MAX) Fail("pws: file grows beyond 4 GiB");
            records[static_cast<size_t>(index)].ImageAddr = static_cast<std::uint32_t>(next);
            records[static_cast<size_t>(index)].ImageLength = static_cast<std::uint32_t>(image.size());
            next += image.size();
            put(image.data(), image.size());
        });
    Bytes layerBody;
    Append(layerBody, static_cast<std::uint32_t>(layerCount));
    for (const auto& r : records) Append(layerBody, r);
    const Bytes layerSection = SectionBytes("LAYERDEF", layerBody);
    // A larger table would overwrite the first image, and a smaller one would leave zeros in front
    // of it.
    if (layerSection.size() != layerSectionSize) Fail("pws: layer table of an unexpected size");
    out.seekp(base + static_cast<std::streamoff>(mark.LayerDefAddr));
    put(layerSection.data(), layerSection.size());
    // Leaves the caller behind the last image, not behind the layer table.
    out.seekp(0, std::ios::end);
    if (!out) Fail("pws: write failed");
}

// The suffix picks the layer code, and each request gets a new formatter with its own options. A
// second run would fail, because RegisterMachine refuses a name it already has.
void Register() {
    RegisterFormat(".pws", [](const std::string&) { return std::make_unique<PwsFormatter>(SliceFormat::Bits); });
    RegisterFormat(".pw0", [](const std::string&) { return std::make_unique<PwsFormatter>(SliceFormat::Gray4); });
    const std::vector<std::string> none;
    RegisterMachine("photons", "Anycubic", "Photon S", 1440, 2560, 68.04f, 120.96f, ".pws", none);
    RegisterMachine("photon0", "Anycubic", "Photon Zero", 480, 854, 55.44f, 98.64f, ".pw0", none);
}

}  // namespace stiltwork::printfile::pws
