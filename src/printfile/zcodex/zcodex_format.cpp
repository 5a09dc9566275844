/*
 * Reads and writes Inkspire archives. Decode follows the slice program to learn which picture each
 * layer shows, keeps those PNGs compressed until LayerImage is asked for one, and takes exposure
 * and lift values from the two JSON records. It also stores both records as text in the metadata.
 * Encode starts from that text, or from empty records, overwrites what the print itself knows, and
 * writes layers, records, program and preview. Times are milliseconds in the records and seconds
 * in the print.
 */
#include "printfile/zcodex/zcodex_format.hpp"

#include "printfile/layers.hpp"
#include "printfile/png.hpp"
#include "printfile/registry.hpp"
#include "printfile/zip.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <vector>

namespace stiltwork::printfile::zcodex {

namespace {

using nlohmann::ordered_json;

// The records with their keys in file order and the type each key holds.
ordered_json EmptyUserSettings() {
    // The defaults are also the schema for Merge: a value from a file is taken if its kind matches
    // the one here, and writing 0 or 0.0 decides whether a fraction is cut. Changing a default's
    // type therefore changes what is accepted. Since the inner lists are pairs that start with a
    // string, nlohmann builds an object and not an array.
    return ordered_json{
        {"MaxLayer", 0},
        {"PrintTime", ""},
        {"MaterialVolume", 0.0},
        {"IsAdvanced", 0},
        {"Printer", ""},
        {"MaterialType", ""},
        {"MaterialId", ""},
        {"LayerThickness", ""},
        {"RaftEnabled", 0},
        {"RaftHeight", 0.0},
        {"RaftOffset", 0.0},
        {"ModelLiftEnabled", 0},
        {"ModelLiftHeight", 0.0},
        {"CrossSupportEnabled", 0},
        {"LayerExposureTime", 0},
        {"LayerThicknessesDisplayTime", ordered_json::array()},
        {"ExposureOffTime", 0},
        {"BottomLayerExposureTime", 0},
        {"BottomLayersCount", 0},
        {"SupportAdditionalExposureEnabled", 0},
        {"SupportAdditionalExposureTime", 0},
        {"ZLiftDistance", 0.0},
        {"ZLiftRetractRate", 0.0},
        {"ZLiftFeedRate", 0.0},
        {"AntiAliasing", 0},
        {"XCorrection", 0},
        {"YCorrection", 0},
        {"HollowEnabled", 0},
        {"HollowThickness", 0.0},
        {"InfillDensity", 0.0},
    };
}

ordered_json EmptyResinMetadata() {
    // The same rules apply as for the user settings, but shared names can differ in kind:
    // MaterialId is a number here and text there, and so is LayerThickness.
    return ordered_json{
        {"Guid", ""},
        {"Material", ""},
        {"MaterialId", 0},
        {"LayerThickness", 0.0},
        {"PrintTime", 0},
        {"LayerTime", 0},
        {"BottomLayersTime", 0},
        {"AdditionalSupportLayerTime", 0},
        {"BottomLayersNumber", 0},
        {"BlankingLayerTime", 0},
        {"TotalMaterialVolumeUsed", 0.0},
        {"TotalMaterialWeightUsed", 0.0},
        {"TotalLayersCount", 0},
        {"DisableSettingsChanges", false},
        {"Pauses", ordered_json::array()},
        {"Layers", ordered_json::array()},
    };
}

bool SameKind(const ordered_json& a, const ordered_json& b) {
    // nlohmann keeps signed, unsigned and float numbers as separate types. A parsed 5 is unsigned
    // while the default 0 is signed, so comparing types alone would reject it.
    if (a.is_number() && b.is_number()) return true;
    return a.type() == b.type();
}

// The record's keys, each taken from source when it holds a value of the key's kind.
ordered_json Merge(ordered_json record, const ordered_json& source) {
    // Text that could not be parsed arrives as a discarded value, which is no object either, so
    // the defaults stand. Keys of the source that the record doesn't list are not carried over.
    if (!source.is_object()) return record;
    for (auto& [key, value] : record.items()) {
        auto it = source.find(key);
        if (it == source.end() || !SameKind(value, *it)) continue;
        // Integer fields stay integers: a fraction in a vendor file is cut, as a typed
        // reader would.
        if (value.is_number_integer() && it->is_number_float()) {
            // With a default of 0, a source value of 8000.7 becomes 8000.
            value = TruncateFloat<std::int64_t>(it->get<double>());
        } else {
            // An integer for a field whose default is 0.0 is kept as an integer.
            value = *it;
        }
    }
    return record;
}

ordered_json RecordFromMetadata(const printfile::Printable& printable, const char* key, ordered_json empty) {
    // A missing key, a value that isn't text and text that isn't JSON all end with the empty
    // record, so a print from another format can be written too.
    auto value = printable.Metadata(key);
    if (!value) return empty;
    const auto* text = std::get_if<std::string>(&*value);
    if (!text) return empty;
    // The last argument turns exceptions off: bad text gives a discarded value, which Merge
    // handles.
    ordered_json parsed = ordered_json::parse(*text, nullptr, false);
    return Merge(std::move(empty), parsed);
}

// 6.5 s becomes 6500.
std::int64_t Milliseconds(float seconds) { return TruncateFloat<std::int64_t>(seconds * 1000.0f); }

// Pads to at least five digits: 7 gives Slice00007.png, and a six-digit number is written in full.
std::string SliceName(std::int64_t number) { return fmt::format("ResinSlicesData/Slice{:05d}.png", number); }

// The Inkspire's screen: its files carry no size of their own, so readers take this one.
constexpr int kWidth = 1440;
constexpr int kHeight = 2560;

// The program that shows each layer's slice in turn. The printer (and Decode) find a layer's
// picture only through it: "<Slice> N" loads slice N and "<Delay_model>" shows it for one layer.
std::string ShowEverySlice(int layers) {
    // Two layers give "<Slice> 0", "<Delay_model>", "<Slice> 1", "<Delay_model>", a line each. The
    // numbers must match the ones Encode passes to SliceName.
    std::string program;
    for (int i = 0; i < layers; ++i) program += fmt::format("<Slice> {}\n<Delay_model>\n", i);
    return program;
}

std::string_view AsText(const Bytes& bytes) {
    return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// A missing key or a value that isn't a number reads as zero and is no error. Numbers are
// converted, so a float can be read from a field written as an integer.
template <class T>
T Get(const ordered_json& record, const char* key) {
    auto it = record.find(key);
    if (it == record.end() || !it->is_number()) return T{};
    return it->get<T>();
}

// The image number of each layer: "<Delay_model>" marks that the most recent slice is shown.
std::vector<std::int64_t> SliceNumbers(std::string_view text) {
    // "<Slice> 3" followed by two "<Delay_model>" lines gives {3, 3}: one picture serves two
    // layers. A slice loaded but not shown adds nothing, and a show line before the first load
    // counts as slice 0.
    std::vector<std::int64_t> numbers;
    std::int64_t current = 0;
    while (!text.empty()) {
        // A last line without a newline gives npos; substr then takes the whole rest, and the text
        // is emptied to end the loop.
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        // Programs with CRLF line ends would otherwise never equal "<Delay_model>".
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.starts_with("<Slice> ")) {
            std::string_view rest = line.substr(8);
            // Parsing stops at the first character that isn't a digit, so "12 x" loads 12. A
            // negative number is refused because it is used to build an entry name.
            auto [ptr, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), current);
            if (ec != std::errc() || rest.empty() || current < 0) {
                Fail("ResinGCodeData: Invalid slice load: '{}'", rest);
            }
        } else if (line == "<Delay_model>") {
            numbers.push_back(current);
        }
    }
    return numbers;
}

// Keeps the PNGs compressed, indexed by layer and not by slice number, and decodes on request
// without caching, so LayerImage changes no state.
class ZcodexPrint : public Print {
  public:
    ZcodexPrint(Properties properties, std::vector<Bytes> pngs)
        : Print(std::move(properties)), pngs_(std::move(pngs)) {}

    GrayImage LayerImage(int index) const override {
        GrayImage image;
        try {
            image = DecodePngGray(pngs_.at(index));
        } catch (const Error& e) {
            Fail("zcodex: layer {}: {}", index, e.what());
        }
        // Decode sets the size from the screen constants without looking at the pictures, so a
        // picture of another size is first noticed here.
        if (image.width != properties_.Size.X || image.height != properties_.Size.Y) {
            Fail("zcodex: layer {}: image is {}x{}, expected {}x{}", index, image.width, image.height,
                 properties_.Size.X, properties_.Size.Y);
        }
        return image;
    }

  private:
    std::vector<Bytes> pngs_;
};

ordered_json ReadRecord(const ZipReader& zip, const char* name) {
    auto bytes = zip.Read(name);
    if (!bytes) Fail("{} not found in archive", name);
    // Parses without exceptions: broken JSON gives a discarded value, which then fails the object
    // test below along with arrays and plain values.
    ordered_json record = ordered_json::parse(AsText(*bytes), nullptr, false);
    if (!record.is_object()) Fail("{}: not a JSON object", name);
    return record;
}

}  // namespace

std::shared_ptr<const printfile::Printable> ZcodexFormatter::Decode(Blob file) const {
    ZipReader zip(file);
    auto gcode = zip.Read("ResinGCodeData");
    if (!gcode) Fail("ResinGCodeData not in archive");
    const std::vector<std::int64_t> slices = SliceNumbers(AsText(*gcode));
    const ordered_json settings = ReadRecord(zip, "UserSettingsData");
    const ordered_json resin = ReadRecord(zip, "ResinMetadata");

    auto layers = resin.find("Layers");
    // A "Layers" that is missing or no array counts as zero layers. Shown slices beyond the count
    // are ignored: with 3 layers and 5 shown slices, the first 3 are used.
    const size_t count = layers != resin.end() && layers->is_array() ? layers->size() : 0;
    // A layer without a "<Delay_model>" line has no picture the printer would show.
    if (count > slices.size()) {
        Fail("ResinGCodeData: {} layers in ResinMetadata, but only {} shown slices", count, slices.size());
    }
    std::vector<Bytes> pngs;
    for (size_t j = 0; j < count; ++j) {
        // Layer j uses the slice shown j-th, which need not be slice j. A slice shown twice is
        // read twice, so each layer owns its bytes.
        const std::string name = SliceName(slices[j]);
        auto png = zip.Read(name);
        if (!png) Fail("{}: Missing from archive", name);
        pngs.push_back(std::move(*png));
    }

    Properties p;
    // The archive has one preview, which serves both sizes, hence one copy and one move. A file
    // without it still decodes.
    if (auto png = zip.Read("Preview.png")) {
        RgbaImage preview = DecodePngRgba(*png);
        p.Preview[PreviewTiny] = preview;
        p.Preview[PreviewHuge] = std::move(preview);
    }
    p.Size.X = kWidth;
    p.Size.Y = kHeight;
    // 1440 pixels over 72 mm and 2560 over 128 mm are both 20 per mm, so pixels are square, 0.05
    // mm wide.
    p.Size.Millimeter = {72, 128};
    p.Size.Layers = static_cast<int>(std::min<size_t>(count, INT32_MAX));
    p.Size.LayerHeight = Get<float>(resin, "LayerThickness");
    auto& n = p.Exposure;
    // The record holds milliseconds: 8000 becomes 8 s. A missing time reads as 0.
    n.LightOnTime = static_cast<float>(Get<double>(resin, "LayerTime") / 1000);
    n.LightOffTime = static_cast<float>(Get<double>(resin, "BlankingLayerTime") / 1000);
    // The fields read here include no light power, so layers get the full 255.
    n.LightPWM = 255;
    n.LiftHeight = Get<float>(settings, "ZLiftDistance");
    n.LiftSpeed = Get<float>(settings, "ZLiftFeedRate");
    n.RetractSpeed = Get<float>(settings, "ZLiftRetractRate");
    auto& b = p.Bottom;
    // Bottom layers start as a copy of the finished normal exposure, and then get their own light
    // time and count. Fields of `n` set after this line would not reach them.
    static_cast<printfile::Exposure&>(b) = n;
    b.LightOnTime = static_cast<float>(Get<double>(resin, "BottomLayersTime") / 1000);
    // A negative count becomes 0 and one too big for an int becomes INT32_MAX.
    b.Count = static_cast<int>(std::clamp<std::int64_t>(Get<std::int64_t>(resin, "BottomLayersNumber"), 0, INT32_MAX));
    // Stored under the keys that Encode looks up, so material names and similar fields last
    // through a read and a write.
    p.Metadata[kUserSettingsKey] = settings.dump();
    p.Metadata[kResinMetadataKey] = resin.dump();
    return std::make_shared<ZcodexPrint>(std::move(p), std::move(pngs));
}

void ZcodexFormatter::Encode(std::ostream& out, const printfile::Printable& printable) const {
    const printfile::Size size = printable.Size();
    // Another screen's layers would be shown distorted, and reading the file back would fail.
    if (size.X != kWidth || size.Y != kHeight) {
        // Fails before the zip writer exists, so nothing has reached `out` yet.
        Fail("zcodex: layers are {}x{}, the Inkspire shows {}x{}", size.X, size.Y, kWidth, kHeight);
    }
    const printfile::Exposure n = printable.Exposure();
    const printfile::Bottom b = printable.Bottom();
    ordered_json resin = RecordFromMetadata(printable, kResinMetadataKey, EmptyResinMetadata());
    ordered_json settings = RecordFromMetadata(printable, kUserSettingsKey, EmptyUserSettings());

    // Set after the merge, so the print's current values win over those in an old record.
    resin["LayerThickness"] = size.LayerHeight;
    resin["LayerTime"] = Milliseconds(n.LightOnTime);
    resin["BottomLayersTime"] = Milliseconds(b.LightOnTime);
    resin["BlankingLayerTime"] = Milliseconds(n.LightOffTime);
    resin["TotalLayersCount"] = size.Layers;
    resin["BottomLayersNumber"] = b.Count;
    ordered_json layers = ordered_json::array();
    // Decode takes the layer count from the length of this array, so it needs one element per
    // layer.
    for (int i = 0; i < size.Layers; ++i) layers.push_back(ordered_json{{"Layer", i}, {"UsedMaterialVolume", 0.0}});
    resin["Layers"] = std::move(layers);

    settings["MaxLayer"] = size.Layers;
    // Text with two significant digits, such as "0.05 mm"; the resin record holds the number
    // itself.
    settings["LayerThickness"] = fmt::format("{:.2g} mm", size.LayerHeight);
    settings["LayerExposureTime"] = Milliseconds(n.LightOnTime);
    settings["ExposureOffTime"] = Milliseconds(n.LightOffTime);
    settings["BottomLayerExposureTime"] = Milliseconds(b.LightOnTime);
    settings["BottomLayersCount"] = b.Count;
    // The records set here have one set of lift values, taken from the normal layers. Decode gives
    // the same values to the bottom layers.
    settings["ZLiftDistance"] = n.LiftHeight;
    settings["ZLiftRetractRate"] = n.RetractSpeed;
    settings["ZLiftFeedRate"] = n.LiftSpeed;

    ZipWriter zip(out);
    // Layers are drawn and compressed on the workers and enter the archive in layer order, as
    // the printer lists them.
    std::vector<ZipEntry> entries(static_cast<size_t>(std::max(size.Layers, 0)));
    WithLayersInOrder(
        printable,
        [&](const Printable& p, int index) {
            // Named so that it outlives `picture`, which refers to the image it holds.
            const LayerImageLease lease(p, index);
            const GrayImage& picture = *lease;
            if (picture.width != size.X || picture.height != size.Y) {
                Fail("zcodex: layer {}: image is {}x{}, expected {}x{}", index, picture.width, picture.height, size.X,
                     size.Y);
            }
            // The slice number is the layer index, which is what ShowEverySlice writes into the
            // program.
            entries[static_cast<size_t>(index)] = DeflateEntry(SliceName(index), EncodePng(picture));
        },
        [&](int index) {
            // Moved into a local so that the compressed bytes are freed once written, and memory
            // holds just the layers still waiting their turn.
            const ZipEntry entry = std::move(entries[static_cast<size_t>(index)]);
            zip.Write(entry);
        });
    zip.Add("UserSettingsData", settings.dump() + "\n");
    zip.Add("ResinMetadata", resin.dump() + "\n");
    zip.Add("ResinGCodeData", ShowEverySlice(size.Layers));
    auto preview = printable.Preview(PreviewTiny);
    // The tiny preview comes first and the huge one stands in for it. With neither, the entry is
    // left out, which Decode accepts.
    if (!preview || preview->Empty()) preview = printable.Preview(PreviewHuge);
    if (preview && !preview->Empty()) zip.Add("Preview.png", EncodePng(*preview));
    zip.Close();
}

void Register() {
    RegisterFormat(".zcodex", [](const std::string&) { return std::make_unique<ZcodexFormatter>(); });
    // Size and millimetres repeat the numbers Decode uses, and the two must agree: Encode refuses
    // layers of another pixel size.
    RegisterMachine("inkspire", "Zortrax", "Inkspire", 1440, 2560, 72, 128, ".zcodex", {});
}

}  // namespace stiltwork::printfile::zcodex
