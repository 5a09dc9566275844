/*
 * Gathers machine configuration, resin profile and plate into one Options object, moves it to and
 * from JSON, and converts between millimetres, pixels and layer numbers. Options::New derives the
 * pixel sizes, offsets and rotation that the conversions and the multi-cure layout rely on, so it
 * comes before them. The layer count follows from the box height and thickness, or from a list of
 * planned heights. After the render, PlateUpdateFromOptions carries the results back into the
 * plate record.
 */
#include "slicer/options.hpp"

#include "core/error.hpp"
#include "core/log.hpp"
#include "core/temp_files.hpp"
#include "io/reader.hpp"
#include "io/storage.hpp"
#include "net/transfer.hpp"
#include "plate/build_name.hpp"
#include "plate/json_field.hpp"
#include "plate/screen_modes.hpp"

#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

namespace stiltwork::slicer {

namespace {

using plate::json_field::Get;
using plate::json_field::Put;

// Gap between multi-cure copies when the profile sets none, mm.
constexpr float kDefaultMultiCureGap = 7;

// Truncates toward zero like an integer conversion, but a value that is not finite or does not
// fit (a zero pixel size or thickness, an empty box) gives 0 instead of an undefined result.
int Truncate(double v) {
    // The bounds lie one past the int range because the fraction is dropped first: 2147483647.9
    // still fits as 2147483647, and -2147483648.5 as -2147483648.
    if (!std::isfinite(v) || v >= 2147483648.0 || v <= -2147483649.0) return 0;
    return static_cast<int>(v);
}

// Accepts '#' and six hex digits in either case, such as "#1a2B3c"; short forms like "#fff" fail
// on the length, which is tested before text[0] is read.
bool IsHexColour(const std::string& text) {
    return text.size() == 7 && text[0] == '#' && std::all_of(text.begin() + 1, text.end(), [](char c) {
               return std::isxdigit(static_cast<unsigned char>(c));
           });
}

// The colour of the plate's 3D preview: the resin's own display colour. Pure black would hide
// the model's shading, so it is lightened.
std::string PreviewColorOf(const plate::profile::Struct& profile) {
    // A colour in any other form gives an empty string rather than an error.
    if (!IsHexColour(profile.Color)) return {};
    return profile.Color == "#000000" ? "#333333" : profile.Color;
}

template <class Json>
Json BoxJson(const geometry::Boundaries& b) {
    Json j = Json::object();
    Put(j, "XMin", b.XMin);
    Put(j, "XMax", b.XMax);
    Put(j, "YMin", b.YMin);
    Put(j, "YMax", b.YMax);
    Put(j, "ZMin", b.ZMin);
    Put(j, "ZMax", b.ZMax);
    return j;
}

template <class Json>
void ReadBox(const Json& j, geometry::Boundaries& b) {
    // Anything but an object leaves the box as it was.
    if (!j.is_object()) return;
    Get(j, "XMin", b.XMin);
    Get(j, "XMax", b.XMax);
    Get(j, "YMin", b.YMin);
    Get(j, "YMax", b.YMax);
    Get(j, "ZMin", b.ZMin);
    Get(j, "ZMax", b.ZMax);
}

template <class Json>
Json ColourJson(const plate::RGBA& c) {
    // nlohmann turns a braced list of pairs that each start with a string into an object, so this
    // gives {"R": …} and not an array of arrays.
    return Json{{"R", c.R}, {"G", c.G}, {"B", c.B}, {"A", c.A}};
}

template <class Json>
void ReadColour(const Json& j, plate::RGBA& c) {
    if (!j.is_object()) return;
    Get(j, "R", c.R);
    Get(j, "G", c.G);
    Get(j, "B", c.B);
    Get(j, "A", c.A);
}

// The member's name doubles as its JSON key, so renaming a member listed below changes the file
// format, and records written earlier no longer fill it.
#define FIELD(name) f(#name, o.name)

// The plain fields before the embedded blocks, in the record's order.
template <class Self, class F>
void LeadingFields(Self& o, F&& f) {
    // Self is const Options when writing and Options when reading, with f as the put or get
    // function. One list therefore serves both directions, and a field added here is written and
    // read under the same key.
    FIELD(Type);
    FIELD(URL);
    FIELD(PWidth);
    FIELD(PHeight);
    FIELD(ScaleFactor);
    FIELD(StartLayer);
    FIELD(SupportDepth);
    FIELD(SupportLayerNumber);
    // Spelled out because the key differs from the member's name.
    f("Thickness", o.ThicknessUM);
    FIELD(XOffset);
    FIELD(YOffset);
    FIELD(ZOffset);
    FIELD(XPixelSize);
    FIELD(YPixelSize);
    FIELD(Mask);
    FIELD(AutoCenter);
}

template <class Self, class F>
void FlagFields(Self& o, F&& f) {
    FIELD(SliceFromZero);
    FIELD(DisableValidator);
    FIELD(PreviewGenerate);
}

template <class Self, class F>
void StateFields(Self& o, F&& f) {
    FIELD(Debug);
    FIELD(IsFaulty);
    FIELD(Corrupted);
    FIELD(MultiMaterial);
    FIELD(AdaptExport);
    FIELD(PreviewColor);
    FIELD(FaultyLayers);
    FIELD(LayerFaults);
    FIELD(OverhangLayers);
    FIELD(LayerStatus);
}

template <class Self, class F>
void OutputFields(Self& o, F&& f) {
    FIELD(MC);
    FIELD(MultiThickness);
    FIELD(ExportPath);
    FIELD(NetworkSave);
    FIELD(File);
    FIELD(FileSize);
}

template <class Self, class F>
void InfoFields(Self& o, F&& f) {
    FIELD(ObjectCount);
    FIELD(CurrentObjectCount);
    FIELD(PlateID);
    FIELD(LayerID);
    FIELD(LayerCount);
    FIELD(UUID);
    FIELD(DynamicThickness);
    FIELD(XRes);
}

template <class Self, class F>
void RasterFields(Self& o, F&& f) {
    FIELD(ExportType);
    FIELD(OutputPath);
    FIELD(Suffix);
    FIELD(SkipEmpty);
}

#undef FIELD

}  // namespace

Options::Options() = default;
Options::~Options() = default;

// With ordered_json the order of these calls is the order of keys in the file, so moving a call
// reorders the record.
template <class Json>
void to_json(Json& j, const Options& o) {
    auto put = [&](const char* key, const auto& v) { Put(j, key, v); };
    j = Json::object();
    LeadingFields(o, put);
    FlagFields(o, put);
    Put(j, "Running", o.Running);
    StateFields(o, put);
    j["Boundary"] = BoxJson<Json>(o.Boundary);
    // Goes through plain nlohmann::json, which sorts its keys, so the keys inside Area are
    // alphabetical even in an ordered record.
    j["Area"] = Json(nlohmann::json(o.Area));
    OutputFields(o, put);
    plate::profile::to_json(j, static_cast<const plate::profile::SliceOptions&>(o));
    // The profile's YRes and the raster YRes clash at the same level: neither is written.
    j.erase("YRes");
    plate::to_json(j, static_cast<const plate::ConfigSlicerOptions&>(o));
    InfoFields(o, put);
    j["FillColorRGB"] = ColourJson<Json>(o.FillColorRGB);
    j["BlankColorRGB"] = ColourJson<Json>(o.BlankColorRGB);
    RasterFields(o, put);
}

template <class Json>
void from_json(const Json& j, Options& o) {
    auto get = [&](const char* key, auto& v) { Get(j, key, v); };
    LeadingFields(o, get);
    FlagFields(o, get);
    Get(j, "Running", o.Running);
    StateFields(o, get);
    if (auto it = j.find("Boundary"); it != j.end()) ReadBox(*it, o.Boundary);
    if (auto it = j.find("Area"); it != j.end() && it->is_object()) {
        AreaStruct area = nlohmann::json(*it).template get<AreaStruct>();
        // The path stays the one these options already hold, whatever the record says, so loading
        // a record does not point the statistics at another directory.
        area.SetPath(o.Area.Path());
        o.Area = area;
    }
    OutputFields(o, get);
    // to_json leaves YRes out because two base blocks own one. Saving the value around the
    // profile's reader keeps a "YRes" found in the JSON from landing in the profile's field.
    const double profileYRes = o.plate::profile::SliceOptions::YRes;
    plate::profile::from_json(j, static_cast<plate::profile::SliceOptions&>(o));
    o.plate::profile::SliceOptions::YRes = profileYRes;
    plate::from_json(j, static_cast<plate::ConfigSlicerOptions&>(o));
    InfoFields(o, get);
    if (auto it = j.find("FillColorRGB"); it != j.end()) ReadColour(*it, o.FillColorRGB);
    if (auto it = j.find("BlankColorRGB"); it != j.end()) ReadColour(*it, o.BlankColorRGB);
    RasterFields(o, get);
}

// The template bodies live in this file, so other files can link only against the JSON types
// instantiated here.
template void to_json(nlohmann::json&, const Options&);
template void to_json(nlohmann::ordered_json&, const Options&);
template void from_json(const nlohmann::json&, Options&);
template void from_json(const nlohmann::ordered_json&, Options&);

// Resolutions are in micrometres; Options::New divides X and Y by 1000 to get pixel sizes in mm.
std::tuple<double, double, double> CalcRes(const plate::Configuration& configuration,
                                           const plate::profile::Struct& profile, const plate::PlateStruct& plate,
                                           const plate::BuildFlavour& build) {
    double x = profile.HRes(configuration.XYRes, plate.XRes, build);
    double y = profile.VRes(configuration.XYRes, configuration.YRes, plate.YRes, build);
    double z = profile.ZRes(plate.ZRes, build);
    if (z == 0) {
        z = 100;
        log::Add("Slicer", log::Error, "No Z resolution set, will use 100");
    }
    // Both axes are replaced together, so the fallback pixel is square: 100 µm, or 0.1 mm, on each
    // side.
    if (x == 0) {
        x = 100;
        y = 100;
        log::Add("Slicer", log::Error, "No X/Y resolution set, will use 100");
    }
    log::Add("Slicer", log::Warning, "Slicer using following resolutions X:", x, "Y:", y, "Z:", z);
    return {x, y, z};
}

// Gives an empty mask without calling the loader when the profile ignores the mask, the effect is
// 100 or there is no loader.
std::vector<std::uint8_t> MaskData(const std::string& dir, std::uint8_t ignoreMask, float maskEffect,
                                   const MaskLoader& loadMask) {
    if (ignoreMask != 0 || maskEffect == 100 || !loadMask) return {};
    return loadMask(dir, maskEffect);
}

std::shared_ptr<Options> Options::New(const plate::Configuration& configuration, const std::string& dir, int startLayer,
                                      const ColorFilter& filter, const plate::PlateStruct& plate,
                                      plate::profile::Struct& profile, const MaskLoader& loadMask,
                                      const plate::BuildFlavour& build) {
    // Held until the function returns, because the configuration is read again further down, for
    // the screen size among others.
    std::shared_lock machine(configuration.Lock.mutex());
    // Changes the caller's profile, and has to come first because the resolutions, colours and
    // copied block below are all read from it.
    profile.Migrate();
    auto [x, y, z] = CalcRes(configuration, profile, plate, build);
    auto o = std::make_shared<Options>();
    o->PreviewColor = PreviewColorOf(profile);
    o->Mask = MaskData(dir, profile.IgnoreMask, plate.MaskEffect, loadMask);
    plate::RGBA fill = profile.FillRGB();
    o->FillColorRGB = filter ? filter(configuration, fill.R, fill.G, fill.B, fill.A) : fill;
    o->BlankColorRGB = profile.BlankRGB();
    // The base blocks are copied whole before the single fields are set, so a value assigned
    // further down wins over the one a block brought along.
    static_cast<plate::profile::SliceOptions&>(*o) = profile;
    static_cast<plate::ConfigSlicerOptions&>(*o) = configuration;
    o->ExportType = build.WritesBMPLayers() ? io::ExportBMP : io::ExportPNG;

    o->ThicknessUM = z;
    o->PWidth = configuration.ProjectorWidth;
    o->PHeight = configuration.ProjectorHeight;
    o->SupportDepth = static_cast<float>(profile.SupportDepth);
    o->SupportLayerNumber = profile.SupportLayerNumber;
    o->AutoCenter = plate.AutoCenter;
    o->ZOffset = plate.Offset;
    o->Boundary = plate.Box();
    o->MultiThickness = plate.MultiThickness;
    o->DynamicThickness = plate.DynamicThickness;
    o->LayerCount = plate.LayersCount;
    o->PlateID = plate.PlateID;
    o->StartLayer = startLayer;
    // From µm to mm: a resolution of 50 gives a pixel of 0.05 mm. XRes and the raster YRes keep
    // the µm value.
    o->XPixelSize = x / 1000;
    o->YPixelSize = y / 1000;
    o->XRes = x;
    // Qualified because the profile block has a YRes of its own, and the bare name would be
    // ambiguous.
    o->RasterBlock::YRes = y;
    o->OutputPath = dir;
    // One copy of the object is wanted for each cure time; with none, PackMultiCure does nothing.
    o->MC.Count = static_cast<int>(plate.CureTimes.size());
    o->MC.MultiCureGap = static_cast<float>(profile.MultiCureGap);
    // The plate's rotation is stored one above the profile's values so that 0 can mean "unset".
    o->ImageRotate =
        plate.ImageRotate != 0 ? static_cast<geometry::Rotation>(plate.ImageRotate - 1) : profile.ImageRotate;

    // Needs the box, centring, pixel sizes, screen size and rotation, so it follows all of them.
    // Changing one of these later leaves the offsets stale until they are computed again, as
    // SliceStruct::Run does before rendering.
    std::tie(o->XOffset, o->YOffset) = geometry::OffsetOnScreen(o->Boundary, o->AutoCenter, o->XPixelSize,
                                                                o->YPixelSize, o->PHeight, o->PWidth, o->ImageRotate);
    o->Area = AreaStruct(o->PlateID, o->OutputPath, 0);
    // Reserving sets capacity only and adds no entries; 99999 stands in when the plate has no
    // layer count yet.
    o->Area.Layers.reserve(static_cast<size_t>(o->LayerCount < 1 ? 99999 : o->LayerCount));
    return o;
}

// Throws at the first value that cannot work. SliceStruct::Slice catches this and goes on to
// render, logging a warning unless the export is a zip, so a failure here does not stop a job by
// itself.
void Options::Verify() const {
    // With equal colours, solid and empty areas could not be told apart in the image.
    if (FillColorRGB == BlankColorRGB) Fail("same color for fill and background: {}", FillColorRGB);
    if (XPixelSize == 0 || YPixelSize == 0) Fail("pixel size is zero: {} {}", XPixelSize, YPixelSize);
    if (PHeight == 0 || PWidth == 0) Fail("screen size is zero: {} {}", PHeight, PWidth);
    if (XRes == 0 || ThicknessUM == 0) {
        Fail("screen size is zero. Resolution: {}, Raster Resolution: {}, Thickness: {}", XRes, RasterBlock::YRes,
             ThicknessUM);
    }
}

void Options::SetTemporaryOutput() {
    // A directory already chosen is kept, so a second call creates nothing.
    if (!OutputPath.empty()) return;
    std::string pattern = (core::TempDir() / "lumo-slicerXXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) Fail("failed to create temporary directory: {}", std::strerror(errno));
    OutputPath = pattern;
}

// Sets the options up as part n of a multi-material job. A positive n gives a suffix such as "-2",
// so the parts can share a directory with records like "plate-2.json"; otherwise the suffix stays
// as it was. OutputPath must be set beforehand, because AdaptExport copies it.
void Options::SetDefaultMulti(const std::string& uuid, int n) {
    UUID = uuid;
    if (n > 0) Suffix = fmt::format("-{}", n);
    AdaptExport = OutputPath;
    SliceFromZero = true;
    DisableValidator = true;
    MultiMaterial = true;
    AutoCenter = geometry::Centring::FromScreenCentre;
    SkipEmpty = 1;
    // Comes after SliceFromZero is set, since that decides whether layers are counted from 0 or
    // from the bottom of the box.
    UpdateLayerCount();
}

// Gives the height at which a layer is cut: its middle, not its bottom or top. Layers count from
// 1, and lower numbers are treated as 1. At 50 µm, from zero and with no offset, layer 1 is cut at
// 0.025 mm and layer 3 at 0.025 + 2 × 0.05 = 0.125 mm.
float Options::LayerToZ(int layer) const {
    layer = std::max(layer, 1);
    const float base = SliceFromZero ? 0.f : Boundary.ZMin;
    if (!DynamicThickness.empty()) {
        // A layer past the planned heights stays at the top one.
        size_t index = std::min(static_cast<size_t>(layer - 1), DynamicThickness.size() - 1);
        // Planned heights are used as given: neither the half layer nor ZOffset is added.
        return base + DynamicThickness[index];
    }
    const float half = static_cast<float>(ThicknessUM / 2000);
    const float step = static_cast<float>(ThicknessUM / 1000);
    return ZOffset + base + half + step * static_cast<float>(layer - 1);
}

// Counts the layers whose middle lies within the box. For a box from 0 to 10 mm at 50 µm, the span
// above the first middle is 9.975 mm, which is 199.5 steps, cut to 199, plus the first layer: 200.
// A box lower than half a layer still gives 1, and so does a zero thickness, because Truncate
// turns the infinite quotient into 0.
int Options::CountLayers() const {
    if (!DynamicThickness.empty()) return static_cast<int>(DynamicThickness.size());
    const float base = SliceFromZero ? 0.f : Boundary.ZMin;
    const float span = Boundary.ZMax - (static_cast<float>(ThicknessUM / 2000) + base + ZOffset);
    return Truncate(static_cast<double>(span) * 1000 / ThicknessUM) + 1;
}

int Options::UpdateLayerCount() {
    if (LayerCount < 0) LayerCount = 0;
    // An inverted box has no height to count from, so the count already held stays, even when
    // there are planned heights.
    if (Boundary.ZMax - Boundary.ZMin < 0) return LayerCount;
    LayerCount = CountLayers();
    return LayerCount;
}

// This is the cutting height of the last layer, half a layer below its top when the thickness is
// fixed: 9.975 mm for 200 layers of 50 µm from zero.
float Options::PlateHeight() const { return LayerToZ(std::max(LayerCount, 1)); }

// XOffset and YOffset are the pixel position of the plate's origin. Y is subtracted because image
// rows grow downwards. With 0.05 mm pixels and offsets 960 and 540, the point (1, 1) mm lands on
// pixel (980, 520).
std::pair<float, float> Options::ToPix(float x, float y) const {
    const float xs = static_cast<float>(XPixelSize);
    const float ys = static_cast<float>(YPixelSize);
    return {x / xs + XOffset, YOffset - y / ys};
}

// Undoes the drawing in reverse order: first the mirroring, then the quarter turn, then the
// scaling and offset of ToPix. Swapping the first two steps would give wrong places on a screen
// that is both mirrored and turned.
std::pair<float, float> Options::PixToPlate(int px, int py) const {
    // Half a pixel is added to take the pixel's centre. With the offsets from the ToPix example,
    // pixel (980, 520) gives (1.025, 0.975) mm.
    float x = float(px) + 0.5f, y = float(py) + 0.5f;
    if (plate::FlipsX(ImageMirror)) x = float(PWidth) - x;
    if (plate::FlipsY(ImageMirror)) y = float(PHeight) - y;
    // The drawer turns (x, y) into (-y, x).
    if (geometry::Turned(ImageRotate)) std::tie(x, y) = std::pair{y, -x};
    return {(x - XOffset) * float(XPixelSize), (YOffset - y) * float(YPixelSize)};
}

// Scales a distance and adds no offset, unlike ToPix, so it suits sizes and not positions.
std::pair<int, int> Options::PlaneToPix(float x, float y) const {
    return {Truncate(x / XPixelSize), Truncate(y / YPixelSize)};
}

// Uses the horizontal pixel size. The fraction is dropped, so 1.02 mm at 0.05 mm per pixel gives
// 20, not 20.4.
int Options::MMToPix(double d) const { return Truncate(d / XPixelSize); }

// Whole layers only: 0.12 mm at 50 µm gives 2. A zero thickness gives 0.
int Options::MMToLayers(double d) const { return Truncate(d / (ThicknessUM / 1000)); }

float Options::PixToMM(double p) const { return static_cast<float>(p * XPixelSize); }

// On a mono display a row holds a third as many data columns as the screen has pixels: 5760
// becomes 1920.
std::pair<int, int> Options::DisplayDataSize() const { return {IsMono() ? PWidth / 3 : PWidth, PHeight}; }

bool Options::Is3bit() const { return plate::Is3bit(DisplayController); }

bool Options::IsMono() const { return plate::IsMono(DisplayController); }

std::string Options::MonoMode() const { return plate::MonoMode(DisplayController); }

bool Options::IsIgnoreMask() const { return IgnoreMask != 0; }

// Lays out copies of the object in rows across the screen, one gap apart, then centres the group.
// MC.Count goes in as the number wanted and comes out as the number that fitted, so a second call
// cannot bring back copies dropped by the first.
void Options::PackMultiCure() {
    if (MC.Count == 0) return;
    const float xs = static_cast<float>(XPixelSize);
    const float ys = static_cast<float>(YPixelSize);
    MC.Width = Truncate((Boundary.XMax - Boundary.XMin) / xs);
    MC.Height = Truncate((Boundary.YMax - Boundary.YMin) / ys);
    float startX = Boundary.XMin / xs + XOffset;
    // YMax rather than YMin, because the highest plate Y is the topmost image row; together with
    // XMin it marks the top left corner.
    float startY = YOffset - Boundary.YMax / ys;
    // A rotation that swaps the sides exchanges width and height, so the slots below match the
    // object as drawn.
    if (geometry::SwapsSides(ImageRotate)) {
        std::swap(MC.Width, MC.Height);
        std::swap(startX, startY);
    }
    MC.StartX = Truncate(startX);
    MC.StartY = Truncate(startY);

    // The default is stored back, so the plate record later shows the gap actually used.
    if (MC.MultiCureGap == 0) MC.MultiCureGap = kDefaultMultiCureGap;
    const int gx = Truncate(MC.MultiCureGap / XPixelSize);
    const int gy = Truncate(MC.MultiCureGap / YPixelSize);
    // A slot is one copy plus the gap after it. One more gap is taken off the screen for the near
    // edge: 1000 pixels with copies of 200 and gaps of 50 give (1000 - 50) / 250 = 3 columns, at
    // 50, 300 and 550.
    const int slotW = MC.Width + gx;
    const int slotH = MC.Height + gy;
    // A footprint without extent has no slots rather than dividing by zero.
    const int columns = slotW > 0 ? std::max(0, (PWidth - gx) / slotW) : 0;
    const int rows = slotH > 0 ? std::max(0, (PHeight - gy) / slotH) : 0;

    MC.X.clear();
    MC.Y.clear();
    // Both loops test the count, so filling stops in the middle of a row once enough copies are
    // placed.
    for (int r = 0; r < rows && static_cast<int>(MC.X.size()) < MC.Count; ++r) {
        for (int c = 0; c < columns && static_cast<int>(MC.X.size()) < MC.Count; ++c) {
            MC.X.push_back(gx + c * slotW);
            MC.Y.push_back(gy + r * slotH);
        }
    }
    MC.Count = static_cast<int>(MC.X.size());
    if (MC.Count == 0) return;
    // The last copy may sit in a shorter row, so the right edge comes from the largest X. The
    // first copy holds the smallest X and Y, so front() is enough for the other side.
    const int x1 = *std::max_element(MC.X.begin(), MC.X.end()) + MC.Width;
    const int y1 = *std::max_element(MC.Y.begin(), MC.Y.end()) + MC.Height;
    CenterMultiObject(MC.X.front(), x1, MC.Y.front(), y1);
}

// Shifts the whole group so that the margins on opposite sides match to within a pixel. Copies at
// 50, 300 and 550, each 200 wide, span 50 to 750; on 1000 pixels dx is 150 - 50 = 100, which
// leaves 150 on both sides.
void Options::CenterMultiObject(int x0, int x1, int y0, int y1) {
    const int dx = (PWidth + x0 - x1) / 2 - x0;
    const int dy = (PHeight + y0 - y1) / 2 - y0;
    for (int& x : MC.X) x += dx;
    for (int& y : MC.Y) y += dy;
}

io::Remote Options::RemoteSink() const {
    if (NetworkSave.empty()) return {};
    return {NetworkSave, net::PostFile};
}

void Options::OpenStorage(const std::string& path) { DFile = io::NewStorage(path); }

void Options::StoreLayerStruct(const std::string& name, const nlohmann::json& value) const {
    if (!DFile) Fail("cannot store layer {}: no package is open", name);
    DFile->AddStruct(name, value);
}

// Called by SliceMultiMesh once the slice has succeeded, since it marks the plate Processed. If
// writing the records fails afterwards, the caller resets that mark.
void PlateUpdateFromOptions(const Options& options, plate::PlateStruct& plate) {
    plate.LayersCount = options.LayerCount;
    plate.Box() = options.Boundary;
    plate.MC.StartX = options.MC.StartX;
    plate.MC.StartY = options.MC.StartY;
    plate.MC.Width = options.MC.Width;
    plate.MC.Height = options.MC.Height;
    plate.MC.X = options.MC.X;
    plate.MC.Y = options.MC.Y;
    plate.MC.MultiCureGap = options.MC.MultiCureGap;
    plate.MC.Count = options.MC.Count;
    plate.DynamicThickness = options.DynamicThickness;
    plate.Corrupted = options.Corrupted;
    plate.Processed = true;
    // With a network target the plate keeps the fill areas it came with.
    if (options.NetworkSave.empty()) {
        plate.FillAreas = options.Area.Snapshot();
    }
    plate.IsFaulty = options.IsFaulty;
    plate.FaultyLayers = options.FaultyLayers;
    // Faults are stored in the order the job recorded them, which need not be layer order. Only
    // the plate's copy is sorted.
    std::sort(plate.FaultyLayers.begin(), plate.FaultyLayers.end());
    plate.LayerFaults = options.LayerFaults;
    // A layer can have more than one fault; the stable sort keeps its reasons in the order they
    // were recorded.
    std::stable_sort(plate.LayerFaults.begin(), plate.LayerFaults.end(),
                     [](const plate::LayerFault& a, const plate::LayerFault& b) { return a.Layer < b.Layer; });
    plate.CustomDir = options.OutputPath;
    // Without overhangs, both fields keep the values the plate already had.
    if (!options.OverhangLayers.empty()) {
        plate.OverHangs = options.OverhangLayers;
        plate.Risky = true;
    }
    plate.ReSliceNeeded = false;
}

}  // namespace stiltwork::slicer
