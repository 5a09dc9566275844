/*
 * Writes a print as a zip of numbered PNGs with a "run.gcode" program, and reads such a zip back.
 * The Config struct sits in the middle: ConfigOf fills it from a print and RunGcode prints it as
 * the leading ";key:value" lines, while Decode fills it again line by line through ParseLine and
 * builds the print's properties from it. Both directions walk the same table from Fields, so keys
 * and types cannot drift apart. Encode writes the layers first, because the resin volume stated in
 * the program is summed up while they are encoded.
 */
#include "printfile/czip/czip_format.hpp"

#include "printfile/czip/layer_png.hpp"
#include "printfile/layers.hpp"
#include "printfile/png.hpp"
#include "printfile/registry.hpp"
#include "printfile/zip.hpp"

#include <fmt/format.h>

#include <cctype>
#include <charconv>
#include <cstdlib>
#include <mutex>
#include <variant>
#include <vector>

namespace stiltwork::printfile::czip {

namespace {

// Members that a file does not mention keep the zero or empty values given here, and Decode passes
// them on as they are.
struct Config {
    std::string FileName;
    std::string MachineType;
    float EstimatedPrintTime = 0;
    float Volume = 0;
    std::string Resin;
    float Weight = 0;
    float Price = 0;
    float LayerHeight = 0;
    int ResolutionX = 0;
    int ResolutionY = 0;
    float MachineX = 0;
    float MachineY = 0;
    float MachineZ = 0;
    std::string ProjectType;
    float NormalExposureTime = 0;
    // The bottom exposure and the bottom layer count each exist under two spellings. ConfigOf
    // gives both the same value; Decode takes the "BottomLayer" one.
    float BottomLayExposureTime = 0;
    float BottomLayerExposureTime = 0;
    float NormalDropSpeed = 0;
    float NormalLayerLiftHeight = 0;
    float ZSlowUpDistance = 0;
    float NormalLayerLiftSpeed = 0;
    int BottomLayCount = 0;
    int BottomLayerCount = 0;
    int Mirror = 0;
    int TotalLayer = 0;
    float BottomLayerLiftHeight = 0;
    float BottomLayerLiftSpeed = 0;
    float BottomLightOffTime = 0;
    float LightOffTime = 0;
};

using Target = std::variant<std::string*, float*, int*>;

// The pointers lead into c, so the result must not outlive it. The order here is the order of the
// lines in the file. A member added to Config is neither written nor read until it has a row here,
// and a new member type also needs its own branch in ParseLine.
std::vector<std::pair<const char*, Target>> Fields(Config& c) {
    return {
        {"fileName", &c.FileName},
        {"machineType", &c.MachineType},
        {"estimatedPrintTime", &c.EstimatedPrintTime},
        {"volume", &c.Volume},
        {"resin", &c.Resin},
        {"weight", &c.Weight},
        {"price", &c.Price},
        {"layerHeight", &c.LayerHeight},
        {"resolutionX", &c.ResolutionX},
        {"resolutionY", &c.ResolutionY},
        {"machineX", &c.MachineX},
        {"machineY", &c.MachineY},
        {"machineZ", &c.MachineZ},
        {"projectType", &c.ProjectType},
        {"normalExposureTime", &c.NormalExposureTime},
        {"bottomLayExposureTime", &c.BottomLayExposureTime},
        {"bottomLayerExposureTime", &c.BottomLayerExposureTime},
        {"normalDropSpeed", &c.NormalDropSpeed},
        {"normalLayerLiftHeight", &c.NormalLayerLiftHeight},
        {"zSlowUpDistance", &c.ZSlowUpDistance},
        {"normalLayerLiftSpeed", &c.NormalLayerLiftSpeed},
        {"bottomLayCount", &c.BottomLayCount},
        {"bottomLayerCount", &c.BottomLayerCount},
        {"mirror", &c.Mirror},
        {"totalLayer", &c.TotalLayer},
        {"bottomLayerLiftHeight", &c.BottomLayerLiftHeight},
        {"bottomLayerLiftSpeed", &c.BottomLayerLiftSpeed},
        {"bottomLightOffTime", &c.BottomLightOffTime},
        {"lightOffTime", &c.LightOffTime},
    };
}

// Names count from 1 although indexes count from 0: layer 0 is "1.png".
std::string LayerName(int index) { return fmt::format("{}.png", index + 1); }

// A print without machine metadata gives "default"; metadata of another type than text gives an
// empty name.
std::string MachineName(const printfile::Printable& printable) {
    auto value = printable.Metadata("Machine");
    if (!value) return "default";
    if (const auto* text = std::get_if<std::string>(&*value)) return *text;
    return "";
}

int Milliseconds(float seconds) { return TruncateFloat<int>(seconds * 1000.0f); }

// FileName and Weight are not set, so they are written as an empty text and 0. The volume is a
// parameter because it is known only after all layers have been counted.
Config ConfigOf(const printfile::Printable& printable, double volumeMl) {
    const printfile::Size size = printable.Size();
    const printfile::Exposure n = printable.Exposure();
    const printfile::Bottom b = printable.Bottom();
    Config c;
    c.MachineType = MachineName(printable);
    c.EstimatedPrintTime = static_cast<float>(PrintSeconds(printable));
    c.Resin = MetadataText(printable, kMaterialName).value_or("default");
    c.Volume = static_cast<float>(volumeMl);
    c.Price = static_cast<float>(ResinCost(printable, volumeMl));
    c.LayerHeight = size.LayerHeight;
    c.ResolutionX = size.X;
    c.ResolutionY = size.Y;
    c.MachineX = size.Millimeter.X;
    c.MachineY = size.Millimeter.Y;
    // This is the height of the last layer, not the travel of the machine, and RunGcode bases its
    // closing move on it. The test keeps LayerZ from being asked for layer -1.
    c.MachineZ = size.Layers > 0 ? printable.LayerZ(size.Layers - 1) : 0;
    c.ProjectType = "mirror_LCD";
    c.NormalExposureTime = n.LightOnTime;
    c.BottomLayExposureTime = c.BottomLayerExposureTime = b.LightOnTime;
    c.NormalDropSpeed = n.RetractSpeed;
    c.NormalLayerLiftHeight = n.LiftHeight;
    // The retract height travels under this key, and Decode puts it back in the same place.
    c.ZSlowUpDistance = n.RetractHeight;
    c.NormalLayerLiftSpeed = n.LiftSpeed;
    c.BottomLayCount = c.BottomLayerCount = b.Count;
    c.Mirror = 1;
    c.TotalLayer = size.Layers;
    c.BottomLayerLiftHeight = b.LiftHeight;
    c.BottomLayerLiftSpeed = b.LiftSpeed;
    c.BottomLightOffTime = b.LightOffTime;
    c.LightOffTime = n.LightOffTime;
    return c;
}

// One ";key:value" line; false when it is not a settings line or names no known setting.
bool ParseLine(std::string_view line, Config& config) {
    // The shortest line that passes has four characters, such as ";a:1".
    if (line.size() <= 3 || line[0] != ';') return false;
    // Length of the leading run without white space or '#': "0.05 # mm" gives 4, and a text that
    // starts with a space gives 0.
    auto wordEnd = [](std::string_view s) {
        size_t i = 0;
        while (i < s.size() && !std::isspace(static_cast<unsigned char>(s[i])) && s[i] != '#') ++i;
        return i;
    };
    line.remove_prefix(1);
    // The first colon splits the line, so a text value may hold further colons.
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) return false;
    const std::string_view key = line.substr(0, colon);
    // The key must be a single word. A comment sentence that happens to contain a colon is thereby
    // not taken for a setting.
    if (key.empty() || wordEnd(key) != key.size()) return false;
    const std::string_view rest = line.substr(colon + 1);
    // A number must follow the colon directly: in ": 0.05" the word is empty and the line is
    // rejected.
    std::string_view value = rest.substr(0, wordEnd(rest));
    for (auto& [name, target] : Fields(config)) {
        // Only the first letter may differ in case: "LayerHeight" matches "layerHeight", but
        // "layerheight" does not. The key is known not to be empty here, which key[0] and
        // substr(1) rely on.
        if (key.substr(1) != std::string_view(name).substr(1) ||
            std::toupper(static_cast<unsigned char>(key[0])) != std::toupper(static_cast<unsigned char>(name[0]))) {
            continue;
        }
        // An empty text is a valid value. RunGcode's first line is normally ";fileName:" with
        // nothing after it, and rejecting it would end Decode's settings loop at once.
        if (auto* s = std::get_if<std::string*>(&target)) {
            // Machine names hold spaces ("Phrozen Shuffle"): text runs to a comment or the
            // line's end, so a name written is the name read.
            std::string_view text = rest.substr(0, rest.find('#'));
            while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
            **s = std::string(text);
            return true;
        }
        if (auto* f = std::get_if<float*>(&target)) {
            auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), **f);
            // The whole word has to be a number, so "1.5mm" is rejected.
            return ec == std::errc() && ptr == value.data() + value.size() && !value.empty();
        }
        // Integers may carry a base prefix (0x, leading 0 for octal).
        const std::string text(value);
        char* end = nullptr;
        // strtoll sets errno on overflow but does not clear it on success, so a value left by an
        // earlier call would reject a good number.
        errno = 0;
        // Base 0 picks the base from the prefix: "0x10" is 16, "010" is 8 and "10" is 10.
        const long long v = std::strtoll(text.c_str(), &end, 0);
        // The empty text is tested by itself because strtoll then stops at the terminator, just as
        // it does after a complete number. The range test comes before the narrowing to int.
        if (text.empty() || *end != '\0' || errno != 0 || v < INT32_MIN || v > INT32_MAX) return false;
        *std::get<int*>(target) = static_cast<int>(v);
        return true;
    }
    return false;
}

// Holds the compressed pictures and decodes one at each request. Their sizes are compared with the
// settings only then, so Decode can succeed on an archive whose pictures do not fit.
class CzipPrint : public Print {
  public:
    CzipPrint(Properties properties, std::vector<Bytes> pngs) : Print(std::move(properties)), pngs_(std::move(pngs)) {}

    GrayImage LayerImage(int index) const override {
        return DecodeLayerPng(pngs_.at(index), properties_.Size.X, properties_.Size.Y, LayerName(index));
    }

  private:
    std::vector<Bytes> pngs_;
};

}  // namespace

// volumeMl affects only the settings lines, as volume and price; the moves do not depend on it.
std::string RunGcode(const printfile::Printable& printable, double volumeMl) {
    Config c = ConfigOf(printable, volumeMl);
    std::string out;
    for (const auto& field : Fields(c)) {
        // The pair is not unpacked: clang 14, which builds the fuzz targets, cannot capture
        // structured bindings in a lambda.
        std::visit([&](auto* v) { out += fmt::format(";{}:{}\n", field.first, *v); }, field.second);
    }
    // The first line here has no colon, so ParseLine refuses it and Decode's loop ends there. G90
    // makes the Z values that follow absolute heights.
    out += ";START_GCODE_BEGIN\nG21;\nG90;\nM106 S0;\nG28 Z0;\n\n;START_GCODE_END\n";
    for (int i = 0; i < c.TotalLayer; ++i) {
        const float z = printable.LayerZ(i);
        const printfile::Exposure e = printable.LayerExposure(i);
        // At z 0.05 with a lift of 5 the platform goes to Z5.05 and back to Z0.05, waits the
        // light-off time, and only then is the light switched on. Speeds lose their fraction, and
        // the waits are given in milliseconds.
        out += fmt::format(
            "\n;LAYER_START:{}\n;currPos:{:.2f}\nM6054 \"{}\";show Image\nG0 Z{:.2f} F{};\nG0 Z{:.2f} F{};\n"
            "G4 P{};\nM106 S{};light on\nG4 P{};\nM106 S0; light off\n\n;LAYER_END\n",
            i, z, LayerName(i), z + e.LiftHeight, TruncateFloat<int>(e.LiftSpeed), z,
            TruncateFloat<int>(e.RetractSpeed), Milliseconds(e.LightOffTime), e.LightPWM, Milliseconds(e.LightOnTime));
    }
    // Raises the platform by the normal lift above the last layer: a print ending at 5 mm with a
    // lift of 5 finishes at Z10.00.
    out += fmt::format("\n;END_GCODE_BEGIN\nM106 S0;\nG1 Z{:.2f} F25\nM18;\n\n;END_GCODE_END\n",
                       c.MachineZ + c.NormalLayerLiftHeight);
    return out;
}

std::shared_ptr<const printfile::Printable> CzipFormatter::Decode(Blob file) const {
    ZipReader zip(file);
    auto gcode = zip.Read("run.gcode");
    if (!gcode) Fail("run.gcode not found in archive");
    Config c;
    std::string_view text(reinterpret_cast<const char*>(gcode->data()), gcode->size());
    // Reads from the top and stops at the first line that is not a known, well-formed setting, a
    // blank line included. The ";currPos:" lines of the program are therefore never looked at, and
    // settings after a foreign line keep their defaults.
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A last line without a newline is still handled: end is npos, line takes the rest and
        // text becomes empty.
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        // With Windows line endings the '\r' would otherwise stay at the end of the line.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!ParseLine(line, c)) break;
    }
    // Zero passes and gives an empty print; negative numbers would be meaningless as image sizes
    // or as a layer count.
    if (c.ResolutionX < 0 || c.ResolutionY < 0 || c.TotalLayer < 0) {
        Fail("run.gcode: invalid size {}x{} with {} layers", c.ResolutionX, c.ResolutionY, c.TotalLayer);
    }

    std::vector<Bytes> pngs;
    for (int i = 0; i < c.TotalLayer; ++i) {
        auto png = zip.Read(LayerName(i));
        // Each layer up to the stated total must exist. The error gives the one-based entry name.
        if (!png) Fail("{}: Missing from archive", LayerName(i));
        pngs.push_back(std::move(*png));
    }
    Properties p;
    // Either preview may be absent, in which case it is simply not set.
    for (auto [type, name] : {std::pair{PreviewTiny, "preview_cropping.png"}, std::pair{PreviewHuge, "preview.png"}}) {
        if (auto png = zip.Read(name)) p.Preview[type] = DecodePngRgba(*png);
    }
    p.Size.X = c.ResolutionX;
    p.Size.Y = c.ResolutionY;
    p.Size.Millimeter = {c.MachineX, c.MachineY};
    p.Size.Layers = c.TotalLayer;
    p.Size.LayerHeight = c.LayerHeight;
    auto& n = p.Exposure;
    n.LightOnTime = c.NormalExposureTime;
    n.LightOffTime = c.LightOffTime;
    n.LiftSpeed = c.NormalLayerLiftSpeed;
    n.LiftHeight = c.NormalLayerLiftHeight;
    n.RetractSpeed = c.NormalDropSpeed;
    n.RetractHeight = c.ZSlowUpDistance;
    n.LightPWM = 255;
    auto& b = p.Bottom;
    b.Count = c.BottomLayerCount;
    b.LightOnTime = c.BottomLayerExposureTime;
    b.LightOffTime = c.BottomLightOffTime;
    b.LiftSpeed = c.BottomLayerLiftSpeed;
    b.LiftHeight = c.BottomLayerLiftHeight;
    // The file has no separate retract values for bottom layers, so the normal ones are taken
    // over; n must be filled before this point.
    b.RetractSpeed = n.RetractSpeed;
    b.RetractHeight = n.RetractHeight;
    b.LightPWM = 255;
    // MachineName looks for this same key, so the machine name survives decoding and encoding
    // again.
    p.Metadata["Machine"] = c.MachineType;
    return std::make_shared<CzipPrint>(std::move(p), std::move(pngs));
}

void CzipFormatter::Encode(std::ostream& out, const printfile::Printable& printable) const {
    const printfile::Size size = printable.Size();
    ZipWriter zip(out);
    std::mutex zipMutex;
    // The resin used, for the printer's screen: the lit pixels of every layer, a grey pixel by
    // its share of full light, counted while the layers are written.
    std::uint64_t light = 0;
    WithAllLayers(printable, [&](const printfile::Printable& p, int index) {
        const LayerImageLease lease(p, index);
        const GrayImage& picture = *lease;
        // LayerImage later demands exactly the resolution stated in the settings, so a layer of
        // another size ends the encoding.
        if (picture.width != size.X || picture.height != size.Y) {
            Fail("czip: layer {}: image is {}x{}, expected {}x{}", index, picture.width, picture.height, size.X,
                 size.Y);
        }
        // Each layer counts into its own variable, which lets the encoding run outside the lock.
        // Only the sum and the archive are shared, and both are touched under zipMutex.
        std::uint64_t layerLight = 0;
        ZipEntry entry = DeflateEntry(LayerName(index), EncodePng(picture, layerLight));
        std::lock_guard lock(zipMutex);
        light += layerLight;
        zip.Write(entry);
    });
    // Volume of one fully lit pixel. On the S400 with 0.05 mm layers it is 192/2560 * 120/1600 *
    // 0.05 = 0.00028125 mm3. An empty size gives 0 instead of a division by zero.
    const double pixelMm3 = size.X > 0 && size.Y > 0
                                ? double(size.Millimeter.X) / size.X * size.Millimeter.Y / size.Y * size.LayerHeight
                                : 0;
    // Dividing by 255 turns the light sum into full pixels and dividing by 1000 turns mm3 into ml.
    // One fully lit S400 layer of 4096000 pixels comes to 1152 mm3, or 1.152 ml. This has to
    // follow WithAllLayers, when light is complete.
    zip.Add("run.gcode", RunGcode(printable, double(light) / 255 * pixelMm3 / 1000));
    for (auto [type, name] : {std::pair{PreviewTiny, "preview_cropping.png"}, std::pair{PreviewHuge, "preview.png"}}) {
        // A print without a preview, or with an empty one, gets no entry, which Decode accepts.
        if (auto preview = printable.Preview(type); preview && !preview->Empty()) zip.Add(name, EncodePng(*preview));
    }
    zip.Close();
}

void Register() {
    RegisterFormat(".zip", [](const std::string&) { return std::make_unique<CzipFormatter>(); });
    RegisterMachine("s400", "Kelant", "S400", 2560, 1600, 192, 120, ".zip", {});
    RegisterMachine("shuffle", "Phrozen", "Shuffle", 1440, 2560, 67.68f, 120.32f, ".zip", {});
}

}  // namespace stiltwork::printfile::czip
