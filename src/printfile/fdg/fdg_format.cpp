/*
 * Reads and writes binary print files with enciphered layers, leaning on the record, layer table
 * and row coding helpers shared with related formats. A file is laid out as header, previews,
 * machine name, then the layer definitions and data. Writing reserves the header's space, places
 * the parts whose offsets it needs, and fills it in last, when the lit pixels have been counted.
 * Reading checks the header, then hands the layer table to a print object together with the row
 * decoder.
 */
#include "printfile/fdg/fdg_format.hpp"

#include "printfile/chitu/previews.hpp"
#include "printfile/ctb/ctb_print.hpp"
#include "printfile/fdg/fdg_cipher.hpp"
#include "printfile/fdg/fdg_records.hpp"
#include "printfile/layers.hpp"
#include "printfile/phz/chitu_layout.hpp"
#include "printfile/phz/row_rle.hpp"
#include "printfile/registry.hpp"

#include <chrono>

namespace stiltwork::printfile::fdg {

namespace {

// Stored without a terminator; the header gets its offset and length instead.
constexpr std::string_view kMachine = "Voxelab Polaris";

std::uint32_t MinutesSinceEpoch() {
    auto now = std::chrono::system_clock::now().time_since_epoch();
    return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::minutes>(now).count());
}

}  // namespace

// The options write straight into the members through these pointers. Seed 0 means none was
// chosen, and Encode then draws one.
FdgFormatter::FdgFormatter() {
    options_.AddUint32("encryption-seed", 'e', &encryptionSeed_, 0, "Specify a specific encryption seed");
    options_.AddInt("version", 'v', &version_, 2, "Specify the CTB version (2 or 3)");
}

std::shared_ptr<const printfile::Printable> FdgFormatter::Decode(Blob blob) const {
    std::span<const std::uint8_t> file(*blob);
    const auto header = ReadRecord<Header>(file, 0, "fdg: header");
    if (header.Magic != kMagic) Fail("Unknown header magic: 0x{:08x}", header.Magic);
    // One factor is widened before multiplying; in 32 bits, 65536x65536 would wrap to 0 and pass
    // the limit.
    if (static_cast<std::uint64_t>(header.ResolutionX) * header.ResolutionY > chitu::kMaxLayerPixels) {
        Fail("fdg: resolution {}x{} is too large", header.ResolutionX, header.ResolutionY);
    }
    Properties props = phz::HeaderProperties(header, header.LightOffTime);
    // An absent preview is skipped and does not fail the file.
    if (auto preview = chitu::ReadPreview(file, header.PreviewLow, "fdg: small preview")) {
        props.Preview[PreviewTiny] = std::move(*preview);
    }
    if (auto preview = chitu::ReadPreview(file, header.PreviewHigh, "fdg: large preview")) {
        props.Preview[PreviewHuge] = std::move(*preview);
    }
    // CipherLayer is passed in as the function that undoes the encryption: it combines the data
    // with a keystream, so the same call enciphers and deciphers.
    ctb::LayerTable table = ctb::ReadLayerTable(file, header.LayerDefs, header.LayerCount, header.Version,
                                                header.EncryptionSeed, CipherLayer, "fdg");
    return std::make_shared<ctb::CtbPrint>(std::move(props), std::move(table), phz::DecodeRows, "fdg");
}

void FdgFormatter::Encode(std::ostream& out, const printfile::Printable& printable) const {
    if (version_ != 2 && version_ != 3) Fail("unsupported version {}", version_);
    // CipherLayer leaves data unchanged for seed 0, so that value can serve as "not set".
    const std::uint32_t seed = encryptionSeed_ != 0 ? encryptionSeed_ : chitu::DrawSeed();
    const printfile::Size size = printable.Size();
    phz::CheckLayerSize(size);
    FileImage image;
    Header header{};
    // Previews start after sizeof(Header) bytes, keeping the front of the file free for the header
    // that complete places at offset 0.
    const std::uint32_t machineOffset =
        chitu::PlacePreviews(image, printable, sizeof(Header), header.PreviewHigh, header.PreviewLow);
    image.Place(machineOffset, std::span(reinterpret_cast<const std::uint8_t*>(kMachine.data()), kMachine.size()));
    // The table follows the 15 bytes of the machine name directly.
    const std::uint32_t layerDefs = machineOffset + static_cast<std::uint32_t>(kMachine.size());
    // Every layer is enciphered with its own index, so no two layers share data.
    auto encode = [seed](const printfile::Printable& p, int index) {
        // Rows are compressed first and the finished stream is enciphered in place; reading has to
        // undo the two in reverse order.
        chitu::LayerResult result = phz::EncodeOneLayer(p, index);
        CipherLayer(seed, static_cast<std::uint32_t>(index), result.stream);
        return result;
    };
    // The header states the resin the layers use, so it is completed once they are written.
    auto complete = [&](FileImage& head, std::uint64_t litPixels) {
        // Runs before the assignments below, so the values specific to this format are the ones
        // that stand.
        phz::FillHeader(header, printable, layerDefs, seed, machineOffset, static_cast<std::uint32_t>(kMachine.size()));
        header.Magic = kMagic;
        header.Version = static_cast<std::uint32_t>(version_);
        header.LightOffTime = printable.Exposure().LightOffTime;
        header.AntiAliasDepth = 4;
        header.EncryptionMode = 76;
        // The volume of the lit pixels, as the other formats count it (a factor of 200 here made
        // the printer show two hundred times the resin the print uses).
        header.VolumeMilliliters =
            static_cast<float>(size.LayerHeight * chitu::PixelArea(size) * static_cast<double>(litPixels) / 1000);
        // Counts 1.1 g per ml, so 20 ml weigh 22 g. Without a resin price the next lines fall back
        // to 0.1 per gram, here 2.2.
        header.WeightGrams = 1.1f * header.VolumeMilliliters;
        const double cost = ResinCost(printable, header.VolumeMilliliters);
        header.CostDollars = cost > 0 ? static_cast<float>(cost) : 0.1f * header.WeightGrams;
        header.Timestamp = MinutesSinceEpoch();
        header.ChiTuBoxVersion[2] = 7;
        header.ChiTuBoxVersion[3] = 1;
        head.PlaceRecord(0, header);
    };
    // Version 3 asks for room for an ImageInfo record with each layer, version 2 for none. The
    // call uses complete, which refers to locals of this function, so it has to finish before they
    // go.
    ctb::WriteLayeredFile(out, image, layerDefs, printable, encode, version_ == 3 ? sizeof(ImageInfo) : 0, "fdg",
                          complete);
}

void Register() {
    RegisterFormat(".fdg", [](const std::string&) { return std::make_unique<FdgFormatter>(); });
    RegisterMachine("polaris", "Voxelab", "Polaris", 1440, 2560, 68.04f, 120.96f, ".fdg", {});
}

}  // namespace stiltwork::printfile::fdg
