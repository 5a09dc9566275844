#include "printfile/sl1/sl1_format.hpp"

#include "printfile/layers.hpp"
#include "printfile/png.hpp"
#include "printfile/registry.hpp"
#include "printfile/zip.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <ctime>
#include <future>
#include <map>
#include <mutex>
#include <system_error>
#include <tuple>

namespace stiltwork::printfile::sl1 {

namespace {

// Written as jobDir and also used as the prefix of the layer entries. Decode builds the entry
// names from jobDir, so the two uses have to stay equal.
constexpr const char* kJobName = "resinfmt";
// The trailing " @" makes Encode append the layer height: at 0.05 the name becomes "3DM-ABS
// @0.05".
constexpr const char* kDefaultMaterial = "3DM-ABS @";
using Config = std::map<std::string, std::string>;

// Index 7 of job "resinfmt" gives "resinfmt00007.png"; an index above 99999 simply takes more
// digits.
std::string LayerName(const std::string& job, int index) { return fmt::format("{}{:05d}.png", job, index); }

// "key = value" lines; a line without " = " (a blank line, a comment) carries no setting.
void ParseIni(std::string_view text, Config& config) {
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        size_t eq = line.find(" = ");
        if (eq == std::string_view::npos) continue;
        // The first value of a key wins, both within one text and across successive calls on the
        // same map.
        config.try_emplace(std::string(line.substr(0, eq)), std::string(line.substr(eq + 3)));
    }
}

const std::string& Value(const Config& config, const std::string& key) {
    auto it = config.find(key);
    if (it == config.end()) Fail("config.ini: Parameter '{}' missing", key);
    return it->second;
}

// The whole text has to be one number: "0.05mm", a leading space or an empty value fails instead
// of being read in part.
float FloatValue(const Config& config, const std::string& key) {
    const std::string& text = Value(config, key);
    float value = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || ptr != text.data() + text.size() || text.empty()) {
        Fail("config.ini: Parameter '{}' invalid", key);
    }
    return value;
}

// Accepts plain decimal digits only, so "-1" and "10.0" fail, as does a number beyond 32 bits.
std::uint32_t UintValue(const Config& config, const std::string& key) {
    const std::string& text = Value(config, key);
    std::uint32_t value = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || ptr != text.data() + text.size() || text.empty()) {
        Fail("config.ini: Parameter '{}' invalid", key);
    }
    return value;
}

// The view borrows the bytes, which must outlive it; ParseIni copies what it keeps.
std::string_view AsText(const Bytes& bytes) {
    return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

class Sl1Print : public Print {
  public:
    Sl1Print(Properties properties, std::vector<Bytes> pngs) : Print(std::move(properties)), pngs_(std::move(pngs)) {}

    GrayImage LayerImage(int index) const override {
        const Bytes& png = pngs_.at(index);
        spngCheck(png, index);
        GrayImage image;
        try {
            image = DecodePngGray(png);
        } catch (const Error& e) {
            Fail("sl1: layer {}: {}", index, e.what());
        }
        if (image.width != properties_.Size.X || image.height != properties_.Size.Y) {
            Fail("sl1: layer {}: image is {}x{}, expected {}x{}", index, image.width, image.height, properties_.Size.X,
                 properties_.Size.Y);
        }
        return image;
    }

  private:
    // The layers of this format are 8-bit gray pictures; anything else was not written for it.
    static void spngCheck(const Bytes& png, int index) {
        // IHDR sits right after the 8-byte signature: length, type, width, height, depth, colour.
        if (png.size() < 26 || png[24] != 8 || png[25] != 0) {
            Fail("sl1: layer {}: not an 8-bit grayscale PNG", index);
        }
    }

    std::vector<Bytes> pngs_;
};

// Three significant digits without trailing zeros: 0.05 stays "0.05", 12.345 becomes "12.3" and
// 1234 becomes "1.23e+03", which FloatValue can still read.
std::string Format3g(double value) { return fmt::format("{:.3g}", value); }

std::string Timestamp() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    // Broken-down UTC time counts years from 1900 and months from 0, hence the two additions
    // below.
    gmtime_r(&now, &tm);
    return fmt::format("{}-{:02d}-{:02d} at {:02d}:{:02d}:{:02d} UTC", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                       tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// Writes the form ParseIni reads, in key order because the map is sorted.
std::string IniText(const Config& config) {
    std::string out;
    for (const auto& [key, value] : config) out += fmt::format("{} = {}\n", key, value);
    return out;
}

}  // namespace

Sl1Formatter::Sl1Formatter() {
    options_.AddString("material-name", 'm', &materialName_, kDefaultMaterial, "config.init entry 'materialName'");
}

std::shared_ptr<const printfile::Printable> Sl1Formatter::Decode(Blob file) const {
    ZipReader zip(file);
    auto configIni = zip.Read("config.ini");
    if (!configIni) Fail("config.ini not found in archive");
    auto slicerIni = zip.Read("prusaslicer.ini");
    if (!slicerIni) Fail("prusaslicer.ini not found in archive");
    Config config;
    ParseIni(AsText(*configIni), config);
    ParseIni(AsText(*slicerIni), config);

    const std::string jobDir = Value(config, "jobDir");
    const float expTime = FloatValue(config, "expTime");
    const float expTimeFirst = FloatValue(config, "expTimeFirst");
    const float layerHeight = FloatValue(config, "layerHeight");
    const float printTime = FloatValue(config, "printTime");
    FloatValue(config, "usedMaterial");
    const float displayHeight = FloatValue(config, "display_height");
    const float displayWidth = FloatValue(config, "display_width");
    const std::uint32_t numFade = UintValue(config, "numFade");
    const std::uint32_t numFast = UintValue(config, "numFast");
    const std::uint32_t numSlow = UintValue(config, "numSlow");
    const std::uint32_t pixelsX = UintValue(config, "display_pixels_x");
    const std::uint32_t pixelsY = UintValue(config, "display_pixels_y");
    if (pixelsX > INT32_MAX || pixelsY > INT32_MAX || numFast > INT32_MAX || numSlow > INT32_MAX - numFast) {
        Fail("config.ini: sizes out of range");
    }
    // The printer prints numFast + numSlow layers (numSlow of them with its slow tilt), and
    // numFade of them from the first layer's exposure down to the normal one. Files this program
    // wrote before stated numFast = every layer and numSlow = the bottom layers: their last
    // numSlow images are not there, and numSlow counts the bottom layers.
    const bool bottomInSlow = numSlow > 0 && !zip.Has(LayerName(jobDir, static_cast<int>(numFast + numSlow - 1)));
    const std::uint32_t layers = bottomInSlow ? numFast : numFast + numSlow;
    const std::uint32_t bottomCount = bottomInSlow ? numSlow : numFade;
    const std::uint32_t transition = bottomInSlow ? numFade : 0;

    std::vector<Bytes> pngs;
    for (std::uint32_t i = 0; i < layers; ++i) {
        std::string name = LayerName(jobDir, static_cast<int>(i));
        auto png = zip.Read(name);
        if (!png) Fail("{}: Missing from archive", name);
        pngs.push_back(std::move(*png));
    }

    Properties p;
    for (auto [type, name] : {std::pair{PreviewTiny, "thumbnail/thumbnail400x400.png"},
                              std::pair{PreviewHuge, "thumbnail/thumbnail800x480.png"}}) {
        if (auto png = zip.Read(name)) p.Preview[type] = DecodePngRgba(*png);
    }
    p.Size.X = static_cast<int>(pixelsY);
    p.Size.Y = static_cast<int>(pixelsX);
    p.Size.Millimeter = {displayHeight, displayWidth};
    p.Size.Layers = static_cast<int>(layers);
    p.Size.LayerHeight = layerHeight;
    printfile::Exposure base;
    base.LiftHeight = 4;
    base.LiftSpeed = 60;
    base.RetractHeight = 4;
    base.RetractSpeed = 60;
    base.LightPWM = 255;
    base.LightOffTime = layers == 0 ? 0
                                    : (printTime - static_cast<float>(numFade) * expTimeFirst -
                                       (static_cast<float>(layers) - static_cast<float>(numFade)) * expTime) /
                                          static_cast<float>(layers) / 1000;
    p.Exposure = base;
    p.Exposure.LightOnTime = expTime;
    static_cast<printfile::Exposure&>(p.Bottom) = base;
    p.Bottom.LightOnTime = expTimeFirst;
    p.Bottom.Count = static_cast<int>(bottomCount);
    p.Bottom.Transition = static_cast<int>(transition);
    return std::make_shared<Sl1Print>(std::move(p), std::move(pngs));
}

namespace {

// The preview fitted into a thumbnail of the size the printer knows, centred, its aspect kept;
// the margins stay transparent.
RgbaImage Thumbnail(const RgbaImage& preview, int width, int height) {
    // The smaller ratio makes both sides fit: 1000x500 into 800x480 scales by 0.8 to 800x400,
    // leaving 40 rows above and below. The preview must not be empty, as its sides are divisors;
    // Encode skips empty ones.
    const double scale = std::min(double(width) / preview.width, double(height) / preview.height);
    // A very long, thin preview could round to zero on one side: 4000x2 into 400x400 gives a
    // height of 0.2, raised here to 1.
    const int w = std::clamp(int(std::lround(preview.width * scale)), 1, width);
    const int h = std::clamp(int(std::lround(preview.height * scale)), 1, height);
    const RgbaImage scaled = ScaleNearest(preview, w, h);
    RgbaImage out(width, height);
    const int left = (width - w) / 2, top = (height - h) / 2;
    for (int y = 0; y < h; ++y) {
        // Copies one row of w pixels, four bytes each, to its place inside the margins.
        std::copy_n(scaled.At(0, y), size_t(w) * 4, out.At(left, top + y));
    }
    return out;
}

}  // namespace

void Sl1Formatter::Encode(std::ostream& out, const printfile::Printable& printable) const {
    const printfile::Size size = printable.Size();
    const printfile::Bottom bottom = printable.Bottom();
    const std::string layerHeight = Format3g(size.LayerHeight);
    // The resin the plate was sliced for names the material unless one was asked for.
    std::string material = materialName_;
    if (material == kDefaultMaterial) {
        if (auto name = MetadataText(printable, kMaterialName)) material = *name;
    }
    if (material.size() > 1 && material.ends_with(" @")) material += layerHeight;

    // The thumbnails are made and compressed on a thread of their own while the layers are
    // drawn, so the writer neither waits for a preview still being drawn before the first layer
    // nor for the compression after the last.
    auto compress = [&printable] {
        std::vector<ZipEntry> entries;
        for (auto [type, width, height] : {std::tuple{PreviewTiny, 400, 400}, std::tuple{PreviewHuge, 800, 480}}) {
            auto preview = printable.Preview(type);
            if (!preview || preview->Empty()) continue;
            entries.push_back(DeflateEntry(fmt::format("thumbnail/thumbnail{}x{}.png", width, height),
                                           EncodePng(Thumbnail(*preview, width, height))));
        }
        return entries;
    };
    std::future<std::vector<ZipEntry>> thumbnailEntries;
    try {
        thumbnailEntries = std::async(std::launch::async, compress);
    } catch (const std::system_error&) {
        // No thread to be had: they are compressed after the layers instead.
        thumbnailEntries = std::async(std::launch::deferred, compress);
    }

    ZipWriter zip(out);
    // The layers go first: the resin the print uses is counted from their lit pixels while they
    // are written (a grey pixel counting by its share of full light, added up by the encoder),
    // and the configuration that states it follows them (the printer finds its entries by
    // name). The layer PNGs are stored: they are deflated already.
    std::mutex zipMutex;
    double lit = 0;
    WithAllLayers(printable, [&](const printfile::Printable& p, int index) {
        std::uint64_t light = 0;
        Bytes png = EncodePng(*LayerImageLease(p, index), light);
        const double layerLit = double(light) / 255;
        ZipEntry entry = StoreEntry(LayerName(kJobName, index), std::move(png));
        std::lock_guard lock(zipMutex);
        lit += layerLit;
        zip.Write(entry);
    });
    const double pixelMm3 = size.X > 0 && size.Y > 0
                                ? double(size.Millimeter.X) / size.X * size.Millimeter.Y / size.Y * size.LayerHeight
                                : 0;
    const double usedMl = lit * pixelMm3 / 1000;

    Config config = {
        {"action", "print"},
        {"jobDir", kJobName},
        {"printerModel", "SL1"},
        {"printerProfile", "Original Prusa SL1"},
        {"prusaSlicerVersion", kJobName},
        {"usedMaterial", fmt::format("{:.3f}", usedMl)},
        {"expTime", Format3g(printable.Exposure().LightOnTime)},
        {"expTimeFirst", Format3g(bottom.LightOnTime)},
        {"fileCreationTimestamp", Timestamp()},
        {"layerHeight", layerHeight},
        {"materialName", material},
        // Every layer is a fast one, so numFast + numSlow is the number of images in the file
        // however a reader counts; the bottom layers are the ones the printer exposes from the
        // first layer's exposure on.
        {"numFade", std::to_string(bottom.Count)},
        {"numFast", std::to_string(size.Layers)},
        {"numSlow", "0"},
        {"printProfile", layerHeight + " Normal"},
        {"printTime", fmt::format("{:.3f}", std::chrono::duration<double>(PrintDuration(printable)).count())},
    };
    // The display geometry lives in the printer profile; without it the file cannot be read
    // back, so it is written alongside. The screen is described lying on its long side, as
    // the printer's own profile does: its X runs along the pictures' height.
    Config display = {
        {"display_orientation", size.X <= size.Y ? "portrait" : "landscape"},
        {"display_pixels_x", std::to_string(size.Y)},
        {"display_pixels_y", std::to_string(size.X)},
        {"display_height", fmt::format("{}", size.Millimeter.X)},
        {"display_width", fmt::format("{}", size.Millimeter.Y)},
        {"layer_height", layerHeight},
        {"material_name", material},
    };

    zip.Add("config.ini", IniText(config));
    zip.Add("prusaslicer.ini", IniText(display));
    // The printer shows the two thumbnails it knows by their sizes: the small preview at
    // 400 × 400 and the large one at 800 × 480, each once.
    for (const ZipEntry& entry : thumbnailEntries.get()) zip.Write(entry);
    zip.Close();
}

// Has to run before a ".sl1" name can be opened or created through the registry. The machine is
// entered upright, 1440 across and 2560 down, which is the orientation Decode restores.
void Register() {
    RegisterFormat(".sl1", [](const std::string&) { return std::make_unique<Sl1Formatter>(); });
    RegisterMachine("sl1", "Prusa", "SL1", 1440, 2560, 68.04f, 120.96f, ".sl1", {});
}

}  // namespace stiltwork::printfile::sl1
