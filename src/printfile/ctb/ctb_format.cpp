/*
 * Turns CTB bytes into a printable and a printable into CTB bytes. Reading gathers settings from
 * the header and the records it points to, then hands the deciphered layer streams and the
 * run-length decoder to a CtbPrint. Writing fixes the offsets of all front records first, passes
 * the layers through WriteLayeredFile, and fills those records last, because the resin volume
 * depends on the lit pixels counted on the way. Both directions must use the same seed and layer
 * index, or the streams do not decipher.
 */
#include "printfile/ctb/ctb_format.hpp"

#include "printfile/chitu/header_fields.hpp"
#include "printfile/chitu/parameters.hpp"
#include "printfile/chitu/previews.hpp"
#include "printfile/chitu/print_fields.hpp"
#include "printfile/ctb/ctb_cipher.hpp"
#include "printfile/ctb/ctb_print.hpp"
#include "printfile/ctb/ctb_records.hpp"
#include "printfile/ctb/ctb_rle.hpp"
#include "printfile/layers.hpp"
#include "printfile/registry.hpp"

namespace stiltwork::printfile::ctb {

namespace {

Properties ReadProperties(std::span<const std::uint8_t> file, const Header& h) {
    // The header values have to be in place first, since ReadParameters adds its lifts and dark
    // times to existing properties.
    Properties p = chitu::CommonProperties(h);
    p.Exposure.LightPWM = static_cast<std::uint8_t>(h.LightPWM);
    p.Bottom.LightPWM = static_cast<std::uint8_t>(h.BottomLightPWM);
    chitu::ReadParameters(file, h.ParamOffset, h.ParamSize, "ctb: parameter record", p);
    return p;
}

}  // namespace

CtbFormatter::CtbFormatter() {
    // The options are bound to the members by address. Seed 0 means that none was chosen, and
    // Encode then draws one; a fixed seed makes the enciphered layers repeatable.
    options_.AddUint32("encryption-seed", 'e', &encryptionSeed_, 0, "Specify a specific encryption seed");
    options_.AddInt("version", 'v', &version_, 3, "Specify the CTB version (2 or 3)");
}

std::shared_ptr<const printfile::Printable> CtbFormatter::Decode(Blob blob) const {
    std::span<const std::uint8_t> file(*blob);
    const auto header = ReadRecord<Header>(file, 0, "ctb: header");
    if (header.Magic != kMagic) Fail("Unknown header magic: 0x{:08x}", header.Magic);
    // One factor is widened first so that the product cannot wrap: 65536 x 65536 would be 0 in 32
    // bits and pass the limit.
    if (static_cast<std::uint64_t>(header.ResolutionX) * header.ResolutionY > chitu::kMaxLayerPixels) {
        Fail("ctb: resolution {}x{} is too large", header.ResolutionX, header.ResolutionY);
    }
    Properties props = ReadProperties(file, header);
    if (header.SlicerOffset != 0) {
        auto slicer = ReadRecord<SlicerRecord>(file, header.SlicerOffset, "ctb: slicer record");
        auto name = SliceOf(file, slicer.MachineOffset, slicer.MachineSize, "ctb: machine name");
        // An empty name leaves the key unset, so that writing this print again gives "default" as
        // the machine name.
        if (!name.empty()) props.Metadata["Machine"] = std::string(name.begin(), name.end());
    }
    if (auto preview = chitu::ReadPreview(file, header.PreviewLow, "ctb: small preview")) {
        props.Preview[PreviewTiny] = std::move(*preview);
    }
    if (auto preview = chitu::ReadPreview(file, header.PreviewHigh, "ctb: large preview")) {
        props.Preview[PreviewHuge] = std::move(*preview);
    }
    // The cipher is its own inverse, so the function that enciphers in Encode deciphers here. The
    // run-length code is not looked at yet: Decode only passes the decoder on with the streams.
    LayerTable table = ReadLayerTable(file, header.LayerDefs, header.LayerCount, header.Version, header.EncryptionSeed,
                                      CipherLayer, "ctb");
    return std::make_shared<CtbPrint>(std::move(props), std::move(table), DecodeLayer, "ctb");
}

void CtbFormatter::Encode(std::ostream& out, const printfile::Printable& printable) const {
    // The option takes any integer, so the range is checked here, before any work is done.
    if (version_ != 2 && version_ != 3) Fail("unsupported version {}", version_);
    const std::uint32_t seed = encryptionSeed_ != 0 ? encryptionSeed_ : chitu::DrawSeed();
    const printfile::Size size = printable.Size();
    const printfile::Exposure normal = printable.Exposure();
    const printfile::Bottom bottom = printable.Bottom();
    const std::string machine = chitu::MachineName(printable);
    if (size.X < 0 || size.Y < 0 || size.Layers < 0) Fail("ctb: invalid print size");

    FileImage image;
    Header header{};
    // This call already stores the preview offsets in header. The lambda below fills in the other
    // fields of the same object, so it must not be cleared in between.
    const std::uint32_t paramOffset =
        chitu::PlacePreviews(image, printable, sizeof(Header), header.PreviewHigh, header.PreviewLow);

    // From here the records lie back to back, each offset being the previous one plus that
    // record's size. The layer table follows the name's last byte directly; with an empty name it
    // starts at machineOffset itself.
    const std::uint32_t slicerOffset = paramOffset + sizeof(ParamRecord);
    const std::uint32_t machineOffset = slicerOffset + sizeof(SlicerRecord);
    const std::uint32_t layerDefs = machineOffset + static_cast<std::uint32_t>(machine.size());
    auto encode = [seed](const printfile::Printable& p, int index) {
        // The lease is a temporary that lasts until the end of this statement, so the image stays
        // available for the whole of EncodeLayer.
        EncodedLayer encoded = EncodeLayer(*LayerImageLease(p, index));
        chitu::LayerResult result;
        result.litPixels = encoded.litPixels;
        result.stream = std::move(encoded.data);
        // Enciphering comes after the run-length coding, the reverse of the reading order. The
        // index counts from 0, as it does in ReadLayerTable.
        CipherLayer(seed, static_cast<std::uint32_t>(index), result.stream);
        result.z = p.LayerZ(index);
        result.exposure = p.LayerExposure(index);
        return result;
    };
    // The header states the resin the layers use, so it is completed once they are written.
    auto complete = [&](FileImage& head, std::uint64_t litPixels) {
        // Has to run before MakeParameters below, which takes the bottom count from the header,
        // where a negative count has become 0.
        chitu::FillCommonHeader(header, printable, layerDefs);
        header.Magic = kMagic;
        header.Version = static_cast<std::uint32_t>(version_);
        header.HeightMM = static_cast<float>(size.Layers) * size.LayerHeight;
        header.ParamOffset = paramOffset;
        header.ParamSize = sizeof(ParamRecord);
        header.AntiAliasLevel = 1;
        header.LightPWM = EffectivePWM(normal.LightPWM);
        header.BottomLightPWM = EffectivePWM(bottom.LightPWM);
        header.EncryptionSeed = seed;
        header.SlicerOffset = slicerOffset;
        header.SlicerSize = sizeof(SlicerRecord);
        head.PlaceRecord(0, header);

        // Lit pixels times layer height times pixel area gives mm³, and 1000 mm³ are one
        // millilitre: 1,000,000 pixels of 0.0025 mm² at 0.05 mm make 125 mm³, or 0.125 ml.
        const double volume = litPixels * static_cast<double>(size.LayerHeight) * chitu::PixelArea(size) / 1000;
        head.PlaceRecord(paramOffset,
                         chitu::MakeParameters(normal, bottom, header.BottomCount, static_cast<float>(volume),
                                               static_cast<float>(ResinCost(printable, volume))));

        SlicerRecord slicer{};
        slicer.MachineOffset = machineOffset;
        slicer.MachineSize = static_cast<std::uint32_t>(machine.size());
        slicer.EncryptionMode = version_ == 3 ? 0x2000000F : 7;
        slicer.TimeSeconds = 0x12345678;
        slicer.Unknown2C = 1;
        slicer.ChiTuBoxVersion[2] = 7;
        slicer.ChiTuBoxVersion[3] = 1;
        head.PlaceRecord(slicerOffset, slicer);
        head.Place(machineOffset, std::span(reinterpret_cast<const std::uint8_t*>(machine.data()), machine.size()));
    };
    // Only version 3 puts an ImageInfo before each image; with size 0 the layers follow each other
    // directly. The call runs complete before it returns, so the locals captured by reference are
    // still alive.
    WriteLayeredFile(out, image, layerDefs, printable, encode, version_ == 3 ? sizeof(ImageInfo) : 0, "ctb", complete);
}

void Register() {
    RegisterFormat(".ctb", [](const std::string&) { return std::make_unique<CtbFormatter>(); });
    // The argument lists use the formatter's own version option; v3 spells out what is also its
    // default.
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
