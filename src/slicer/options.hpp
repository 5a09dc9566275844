#pragma once
// The slicing options of one job, in four records by role: the Settings it is asked for (the
// printer screen in pixels and pixel size, layer thickness, the resin profile's and the
// machine's slice settings, colours), the Plan it works out before its workers start (placement
// offsets, box, layer heights and count, multi-cure slots), the Outcome its workers find (faulty
// and overhanging layers, lit areas) and the Sinks its results go to (layer files, zip package,
// printer host, layer check). The run's control and progress are not here: they are the job's
// (core/job.hpp). Written together as options.json into the plate.
//
// Two fields are named YRes: SliceOptions::YRes is the profile's pixel-size override and
// RasterBlock::YRes the pixel size rendering uses (µm). Name the one you mean; options.json holds
// neither, as the host's reader resolves the clash by writing none.
#include "geometry/boundaries.hpp"
#include "io/image/layer_files.hpp"
#include "plate/build_name.hpp"
#include "plate/color.hpp"
#include "plate/configuration.hpp"
#include "plate/multi_cure.hpp"
#include "plate/plate_struct.hpp"
#include "plate/profile.hpp"
#include "slicer/draw/area.hpp"
#include "slicer/effects/distortion.hpp"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace stiltwork::io {
class BufferedReader;
class Storage;
}  // namespace stiltwork::io

namespace stiltwork::slicer {

namespace job {
class LayerChecker;
}

// How layers are painted: the pixel sizes rendering uses, the colours, and whether empty layers
// are left out. Part of the settings.
struct RasterBlock {
    double XRes = 0;  // µm per pixel
    double YRes = 0;  // µm per pixel
    plate::RGBA FillColorRGB;
    plate::RGBA BlankColorRGB;
    std::uint8_t SkipEmpty = 0;
};

// What the job is asked to do: the profile's slice settings, the machine's, the screen and how
// it is painted. Made by Options::New and completed by the job's set-up (SetRemoteOptions,
// SetDefaultMulti) before the job starts; from then on only read.
struct Settings : plate::profile::SliceOptions, plate::ConfigSlicerOptions, RasterBlock {
    std::string Type;
    std::string URL;
    std::string UUID;  // the job's task id for a material of a multi-material job
    int PlateID = 0;
    int PWidth = 0;  // layer image size in pixels
    int PHeight = 0;
    float ScaleFactor = 0;
    int StartLayer = 0;
    float SupportDepth = 0;
    int SupportLayerNumber = 0;
    double ThicknessUM = 0;  // layer thickness (options.json: "Thickness")
    double XPixelSize = 0;   // mm
    double YPixelSize = 0;   // mm
    std::vector<std::uint8_t> Mask;
    geometry::Centring AutoCenter = geometry::Centring::CentreBox;
    bool SliceFromZero = false;
    bool DisableValidator = false;
    bool PreviewGenerate = false;
    bool Debug = false;
    bool MultiMaterial = false;
    std::string PreviewColor;
    std::string MultiThickness;
};

// What the job works out while it plans, before its workers start: where the mesh lies on the
// image, its box, the layers and their heights, the multi-cure slots and the lens correction;
// and the layer it is at.
struct Plan {
    float XOffset = 0;  // placement of the mesh on the image, pixels
    float YOffset = 0;
    float ZOffset = 0;  // mm added to layer heights
    geometry::Boundaries Boundary;
    int LayerCount = 0;
    // When not empty: for every layer from 1 its height in mm above the base; it then also
    // defines the layer count.
    std::vector<float> DynamicThickness;
    plate::MultiCureLayout MC;
    int ObjectCount = 0;
    int CurrentObjectCount = 0;
    int LayerID = 0;
    // The lens correction of this job's screen (none without a barrel factor or for zip
    // packages); made before the workers start. Not written.
    std::shared_ptr<const distortion::Table> Barrel;
};

// What the job found, written by its workers as the layers are drawn and copied into the plate
// record at the end (PlateUpdateFromOptions) and into options.json. Whether a job runs, and how
// it ended, are the job's own (core/job.hpp); Running is only carried for options.json.
struct Outcome {
    bool Running = false;
    bool IsFaulty = false;
    bool Corrupted = false;
    std::vector<int> FaultyLayers;
    std::vector<plate::LayerFault> LayerFaults;  // FaultyLayers with the reason of each
    std::vector<int> OverhangLayers;
    std::map<int, std::uint8_t> LayerStatus;
    AreaStruct Area;  // the lit area of every layer
};

// Where the job's results go: layer files in OutputPath (or posted to NetworkSave, or into the
// zip package at ExportPath), the source it reads, and the layer check fed by the drawers. The
// handles are not written.
struct Sinks {
    io::ExportKind ExportType = io::ExportPNG;
    std::string OutputPath;
    std::string Suffix;  // appended to layer file names
    std::string AdaptExport;
    std::string ExportPath;
    std::string NetworkSave;
    std::string File;
    std::int64_t FileSize = 0;
    std::shared_ptr<io::BufferedReader> R;
    std::unique_ptr<io::Storage> DFile;
    // The layer check of this job's finished images, fed by the layer drawers as they write
    // them; none when the job writes no layer files.
    std::shared_ptr<job::LayerChecker> LayerCheck;
};

// Reads the light-uniformity mask of a job directory at an effect strength, in percent (the
// mask effect's loader, mask::Load); no mask is an empty list.
using MaskLoader = std::function<std::vector<std::uint8_t>(const std::string& dir, double effect)>;

// Turns the profile's fill colour into the colour painted for this machine.
using ColorFilter = std::function<plate::RGBA(const plate::Configuration&, std::uint8_t r, std::uint8_t g,
                                              std::uint8_t b, std::uint8_t a)>;

// One job's record: its settings, its plan, its outcome and its sinks, kept apart by role and
// written together as options.json (one flat object, in the host's order).
class Options : public Settings, public Plan, public Outcome, public Sinks {
  public:
    Options();
    ~Options();
    Options(const Options&) = delete;
    Options& operator=(const Options&) = delete;

    // A fresh record for a job writing into dir. The profile is migrated in place. The mask is
    // read from dir with loadMask unless the profile ignores masks or the plate's mask effect is
    // 100. An empty filter paints the profile's colour as it is. The host's build flavour
    // corrects the resolutions and, for the BMP flavour, makes the layers BMP files.
    static std::shared_ptr<Options> New(const plate::Configuration& configuration, const std::string& dir,
                                        int startLayer, const ColorFilter& filter, const plate::PlateStruct& plate,
                                        plate::profile::Struct& profile, const MaskLoader& loadMask,
                                        const plate::BuildFlavour& build);

    // Throws Error naming the first impossible setting: same colours, zero pixel or screen
    // size, zero resolution or thickness.
    void Verify() const;
    // Gives a job without an output directory a new one in the temporary directory.
    void SetTemporaryOutput();
    // Set-up of one material of a multi-material job.
    void SetDefaultMulti(const std::string& uuid, int n);

    // The height at which layer n (from 1) is cut, mm.
    float LayerToZ(int layer) const;
    int CountLayers() const;
    int UpdateLayerCount();
    float PlateHeight() const;

    std::pair<float, float> ToPix(float x, float y) const;
    // The plate position (mm, in the sliced mesh's coordinates) shown at the centre of pixel
    // (px, py) of a layer image: ToPix undone, with the image's turn and mirror.
    std::pair<float, float> PixToPlate(int px, int py) const;
    std::pair<int, int> PlaneToPix(float x, float y) const;
    int MMToPix(double d) const;
    int MMToLayers(double d) const;
    float PixToMM(double p) const;
    // The size of the saved image: packed monochrome screens hold three pixels in one.
    std::pair<int, int> DisplayDataSize() const;
    bool Is3bit() const;
    bool IsMono() const;
    std::string MonoMode() const;
    bool IsIgnoreMask() const;
    const std::string& FilePath() const { return File; }

    // Lays out the multi-cure copies on the screen; Count becomes the number that fit.
    void PackMultiCure();
    void CenterMultiObject(int x0, int x1, int y0, int y1);

    // Where layer images and layer areas go when the job saves to a printer host (NetworkSave
    // names it): posted there through the network helpers; empty when they go to disk.
    io::Remote RemoteSink() const;

    // The zip package layers are written into (export kind 1).
    void OpenStorage(const std::string& path);
    void StoreLayerStruct(const std::string& name, const nlohmann::json& value) const;
};

// X, Y and Z resolution in µm for this machine, profile and plate (the plate's values override).
// Missing resolutions fall back to 100 with an error in the log.
std::tuple<double, double, double> CalcRes(const plate::Configuration& configuration,
                                           const plate::profile::Struct& profile, const plate::PlateStruct& plate,
                                           const plate::BuildFlavour& build);

// The light-uniformity mask for a job in dir, or nothing when masks are ignored or the effect is
// exactly 100.
std::vector<std::uint8_t> MaskData(const std::string& dir, std::uint8_t ignoreMask, float maskEffect,
                                   const MaskLoader& loadMask);

// After slicing: copies the job's results into the plate record.
void PlateUpdateFromOptions(const Options& options, plate::PlateStruct& plate);

template <class Json>
void to_json(Json& j, const Options& o);
template <class Json>
void from_json(const Json& j, Options& o);

}  // namespace stiltwork::slicer
