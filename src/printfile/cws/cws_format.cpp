/*
 * Turns a print into a zip of layer PNGs plus one G-code program, and reads such a zip back. Going
 * out, GcodeText derives the settings block from the print through ConfigOf and then writes each
 * layer's moves, light commands and delays; Encode adds that text after the pictures. Coming in,
 * Decode takes sizes and times only from the settings block, never from the moves, and uses the
 * layer count found there to know which pictures to fetch. The name of the G-code entry ties the
 * archive together, because the layer names are built from its stem.
 */
#include "printfile/cws/cws_format.hpp"

#include "printfile/cws/cws_config.hpp"
#include "printfile/czip/layer_png.hpp"
#include "printfile/layers.hpp"
#include "printfile/png.hpp"
#include "printfile/registry.hpp"
#include "printfile/zip.hpp"

#include <fmt/format.h>

#include <ctime>
#include <mutex>

namespace stiltwork::printfile::cws {

namespace {

// Stem of the entry names that Encode writes. Decode uses it only when the archive holds no
// ".gcode" entry, so that the error can name the entry it looked for.
constexpr const char* kPrefix = "resinfmt";

// Pads the zero-based index to four digits: stem "resinfmt" and index 7 give "resinfmt0007.png".
// From layer 10000 on the number simply grows wider.
std::string LayerName(const std::string& prefix, int index) { return fmt::format("{}{:04d}.png", prefix, index); }

// Keeps the layers as compressed PNGs and decodes one at each request, so memory holds the
// archive's pictures rather than full bitmaps.
class CwsPrint : public Print {
  public:
    CwsPrint(Properties properties, std::vector<Bytes> pngs, std::string prefix)
        : Print(std::move(properties)), pngs_(std::move(pngs)), prefix_(std::move(prefix)) {}

    // The picture must match the resolution from the settings block. A damaged or wrongly sized
    // layer is therefore reported here, when it is asked for, and not in Decode. An index outside
    // the layers throws from at().
    GrayImage LayerImage(int index) const override {
        return czip::DecodeLayerPng(pngs_.at(index), properties_.Size.X, properties_.Size.Y, LayerName(prefix_, index));
    }

  private:
    std::vector<Bytes> pngs_;
    std::string prefix_;
};

// The file's pixel density: pixels per mm as its name says. Files whose value is below one
// pixel per mm carry millimetres per pixel instead (no resin printer has pixels a millimetre
// wide), so both readings give the build size.
float BuildMillimetres(int pixels, float density) {
    // A missing density leaves the field at 0; returning 0 avoids dividing by it.
    if (density <= 0) return 0;
    // 1410 pixels at 20 per mm give 70.5 mm, and 1410 pixels at 0.05 mm each give the same 70.5
    // mm.
    return density >= 1 ? static_cast<float>(pixels) / density : static_cast<float>(pixels) * density;
}

float Density(int pixels, float millimetres) { return millimetres > 0 ? static_cast<float>(pixels) / millimetres : 0; }

int Milliseconds(float seconds) { return TruncateFloat<int>(seconds * 1000.0f); }

// A print without a lift speed (0: the profile sets none) moves at the speed the other formats
// assume for a print without parameters.
constexpr float kDefaultLiftSpeed_mm_min = 300;

// Only an exact 0 is replaced. A negative speed passes through and is refused by MoveSpeed.
float LiftSpeedOrDefault(float speed) { return speed == 0 ? kDefaultLiftSpeed_mm_min : speed; }

// Every move's speed divides the delay that waits for it; a speed below 1 mm/min would stall
// the printer (or divide by zero), so it is refused.
int MoveSpeed(const printfile::Exposure& e, int layer) {
    // The check follows the truncation, so 0.5 becomes 0 and is refused, while 1.9 becomes 1 and
    // is accepted.
    const int speed = TruncateFloat<int>(LiftSpeedOrDefault(e.LiftSpeed));
    if (speed < 1) Fail("cws: layer {}: lift speed {} mm/min is below 1 mm/min", layer, e.LiftSpeed);
    return speed;
}

// The line holds the local time of the call, so encoding the same print twice gives different
// bytes.
std::string HeaderLine() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    return fmt::format("; Stiltwork {} v0.0.0 64-bits {}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}\n", kPrefix,
                       tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

CwsConfig ConfigOf(const printfile::Printable& printable) {
    const printfile::Size size = printable.Size();
    const printfile::Exposure normal = printable.Exposure();
    const printfile::Bottom bottom = printable.Bottom();
    CwsConfig c;
    c.Xppm = Density(size.X, size.Millimeter.X);
    c.Yppm = Density(size.Y, size.Millimeter.Y);
    c.XResolution = size.X;
    c.YResolution = size.Y;
    c.LayerThickness = size.LayerHeight;
    c.LayerTime = Milliseconds(normal.LightOnTime);
    c.BottomLayersTime = Milliseconds(bottom.LightOnTime);
    c.BottomLayers = bottom.Count;
    c.BlankingLayerTime = Milliseconds(normal.LightOffTime);
    // The setting holds whole millimetres: a lift of 5.5 is listed as 5, while the moves in the
    // program use the layer's full lift height. Decode sees only the 5.
    c.LiftDistance = TruncateFloat<int>(normal.LiftHeight);
    c.ZLiftFeedRate = LiftSpeedOrDefault(normal.LiftSpeed);
    c.ZBottomLiftFeedRate = LiftSpeedOrDefault(bottom.LiftSpeed);
    c.ZLiftRetractRate = normal.RetractSpeed;
    c.Layers = size.Layers;
    return c;
}

}  // namespace

// Every layer's speed is checked on the way, so the call fails on the first layer that cannot be
// run and returns no partial program.
std::string GcodeText(const printfile::Printable& printable) {
    const CwsConfig c = ConfigOf(printable);
    std::string out = HeaderLine();
    out += ";(****Build and Slicing Parameters****)\n";
    out += SettingsLines(c);
    out += ";(****Machine Configuration ******)\n";
    out += fmt::format(";({:<24}= {:1.2f}mm )\n", "Platform X Size", c.Xppm > 0 ? c.XResolution / c.Xppm : 0);
    out += fmt::format(";({:<24}= {:1.2f}mm )\n", "Platform Y Size", c.Yppm > 0 ? c.YResolution / c.Yppm : 0);
    out += fmt::format(";({:<24}= {:1.2f}mm )\n", "Platform Z Size", static_cast<float>(c.Layers) * c.LayerThickness);
    for (const char* axis : {"Max X Feedrate", "Max Y Feedrate", "Max Z Feedrate"}) {
        out += fmt::format(";({:<24}= {}mm/min )\n", axis, 200);
    }
    out += fmt::format(";({:<24}= {} )\n", "Machine Type", "UV_LCD");
    out += fmt::format(";Number of Slices = {}\n", c.Layers);

    // G91 makes each later Z a distance from the current position, not a height. The loop must
    // therefore remember where the previous layer left the platform.
    out += "\nG28\nG21 ;Set units to be mm\nG91 ;Relative Positioning\nM17 ;Enable motors\n;<Slice> Blank\nM106 S0\n";
    float previousZ = 0;
    float previousLift = 0;
    for (int i = 0; i < c.Layers; ++i) {
        const float z = printable.LayerZ(i);
        const printfile::Exposure e = printable.LayerExposure(i);
        const int speed = MoveSpeed(e, i);
        // The first layer has no earlier lift to undo. For later ones, with z going from 0.05 to
        // 0.10 after a lift of 5, the move is 0.05 - 5 = -4.950. The delay after it shrinks as
        // speed grows: 720000 / 300 = 2400.
        if (i > 0) {
            // Back down by the lift the previous layer made, less this layer's thickness; the
            // lift of a bottom layer may differ from the next layer's.
            out += fmt::format("G1 Z{:1.3f} F{}\n", (z - previousZ) - previousLift, speed);
            out += fmt::format(";<Delay> {}\n", 720000 / speed);
        }
        out += fmt::format("\n;<Slice> {}\n", i);
        // The light is switched off again before the lift, so that the platform does not move
        // during exposure.
        out += fmt::format("M106 S{}\n;<Delay> {}\n", e.LightPWM, Milliseconds(e.LightOnTime));
        out += "M106 S0\n;<Slice> Blank\n";
        out += fmt::format("G1 Z{:1.3f} F{}\n", e.LiftHeight, speed);
        // These two must be set after the moves are written, since the next layer's way down is
        // computed from them.
        previousZ = z;
        previousLift = e.LiftHeight;
    }
    out += "\nM18 ;Disable Motors\nM106 S0\nG1 Z80\n;<Completed>\n";
    return out;
}

std::shared_ptr<const printfile::Printable> CwsFormatter::Decode(Blob file) const {
    ZipReader zip(file);
    std::string gcodeName = std::string(kPrefix) + ".gcode";
    // If several entries end in ".gcode", the last one listed wins, and with it the stem of the
    // layer names.
    for (const auto& name : zip.Names()) {
        if (name.ends_with(".gcode")) gcodeName = name;
    }
    // Drops the 6 characters of ".gcode": "resinfmt.gcode" leaves "resinfmt". Both ways of setting
    // the name guarantee that ending.
    const std::string prefix = gcodeName.substr(0, gcodeName.size() - 6);
    auto gcode = zip.Read(gcodeName);
    if (!gcode) Fail("{} not found in archive", gcodeName);
    CwsConfig c;
    ParseSettings(std::string_view(reinterpret_cast<const char*>(gcode->data()), gcode->size()), c);
    // Negative numbers are stopped before they reach the layer loop or the image checks. Zero is
    // accepted and gives a print without layers.
    if (c.XResolution < 0 || c.YResolution < 0 || c.Layers < 0 || c.BottomLayers < 0) {
        Fail("cws: invalid size {}x{} with {} layers", c.XResolution, c.YResolution, c.Layers);
    }

    std::vector<Bytes> pngs;
    for (int i = 0; i < c.Layers; ++i) {
        const std::string name = LayerName(prefix, i);
        auto png = zip.Read(name);
        if (!png) Fail("{}: Missing from archive", name);
        pngs.push_back(std::move(*png));
    }
    Properties p;
    // Previews are optional: a missing thumbnail leaves that preview unset, whereas a missing
    // layer is an error.
    for (auto [type, name] : {std::pair{PreviewTiny, "thumbnail/thumbnail400x400.png"},
                              std::pair{PreviewHuge, "thumbnail/thumbnail800x480.png"}}) {
        if (auto png = zip.Read(name)) p.Preview[type] = DecodePngRgba(*png);
    }
    p.Size.X = c.XResolution;
    p.Size.Y = c.YResolution;
    p.Size.Millimeter = {BuildMillimetres(c.XResolution, c.Xppm), BuildMillimetres(c.YResolution, c.Yppm)};
    p.Size.Layers = c.Layers;
    p.Size.LayerHeight = c.LayerThickness;
    auto& n = p.Exposure;
    n.LightOnTime = static_cast<float>(c.LayerTime) / 1000;
    n.LightOffTime = static_cast<float>(c.BlankingLayerTime) / 1000;
    // The settings block has no light power, so full power is assumed for the normal and, through
    // the copy below, the bottom layers.
    n.LightPWM = 255;
    n.LiftHeight = static_cast<float>(c.LiftDistance);
    n.LiftSpeed = c.ZLiftFeedRate;
    n.RetractSpeed = c.ZLiftRetractRate;
    auto& b = p.Bottom;
    // Copies only the Exposure part of Bottom, so the layer count is untouched. It has to come
    // after n is complete and before the bottom layers' own values are set.
    static_cast<printfile::Exposure&>(b) = n;
    b.LightOnTime = static_cast<float>(c.BottomLayersTime) / 1000;
    b.Count = c.BottomLayers;
    // The program lifts bottom layers like the others, at their own speed when one is given.
    if (c.ZBottomLiftFeedRate > 0) b.LiftSpeed = c.ZBottomLiftFeedRate;
    return std::make_shared<CwsPrint>(std::move(p), std::move(pngs), prefix);
}

void CwsFormatter::Encode(std::ostream& out, const printfile::Printable& printable) const {
    // The program is built first: a print the printer could not run is refused before
    // anything is written.
    const std::string gcode = GcodeText(printable);
    const printfile::Size size = printable.Size();
    ZipWriter zip(out);
    std::mutex zipMutex;
    // Rendering, PNG encoding and deflating run outside the lock, and only the write to the shared
    // archive is serialised. The order of entries does not matter, since Decode finds layers by
    // name.
    WithAllLayers(printable, [&](const printfile::Printable& p, int index) {
        const LayerImageLease lease(p, index);
        const GrayImage& picture = *lease;
        // The settings state one resolution for the whole print and LayerImage insists on it, so a
        // picture of another size would make a file that cannot be read back.
        if (picture.width != size.X || picture.height != size.Y) {
            Fail("cws: layer {}: image is {}x{}, expected {}x{}", index, picture.width, picture.height, size.X, size.Y);
        }
        ZipEntry entry = DeflateEntry(LayerName(kPrefix, index), EncodePng(picture));
        std::lock_guard lock(zipMutex);
        zip.Write(entry);
    });
    zip.Add(std::string(kPrefix) + ".gcode", gcode);
    zip.Close();
}

void Register() {
    RegisterFormat(".cws", [](const std::string&) { return std::make_unique<CwsFormatter>(); });
    RegisterMachine("elfin", "Nova3D", "Elfin", 1410, 2550, 73, 132, ".cws", {});
}

}  // namespace stiltwork::printfile::cws
