#pragma once
// The slicing options of one job: the printer screen (pixels and pixel size), layer thickness,
// the resin profile's slice settings, the machine's slicer settings, colours, placement offsets,
// multi-cure slots and the output location. Built once per job by Options::New, completed by the
// job while it plans (offsets, layer heights and count), then only read by the render engine,
// every layer drawer and every worker, and written as options.json into the plate. The run's
// control, progress and outcome are not here: they are the job's (core/job.hpp); the outcome
// fields below (IsFaulty, FaultyLayers, Corrupted) are copied from the job once its workers
// have ended, for options.json and the plate record.
//
// Two fields are named YRes: SliceOptions::YRes is the profile's pixel-size override and
// RasterBlock::YRes the pixel size rendering uses (µm). Name the one you mean; options.json holds
// neither, as the host's reader resolves the clash by writing none.
#include "geometry/boundaries.hpp"
#include "io/image/layer_files.hpp"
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

// What the job knows about its run: layer numbers and counts, and per-layer heights when the
// thickness varies.
struct InfoBlock {
    int ObjectCount = 0;
    int CurrentObjectCount = 0;
    int PlateID = 0;
    int LayerID = 0;
    int LayerCount = 0;
    std::string UUID;
    // When not empty: for every layer from 1 its height in mm above the base; it then also
    // defines the layer count.
    std::vector<float> DynamicThickness;
};

// How layers are painted and where they go.
struct RasterBlock {
    double XRes = 0;  // µm per pixel
    double YRes = 0;  // µm per pixel
    plate::RGBA FillColorRGB;
    plate::RGBA BlankColorRGB;
    std::uint8_t ExportType = 0;  // 0 PNG files, 1 zip package at ExportPath, 2 BMP files
    std::string OutputPath;
    std::string Suffix;  // appended to layer file names
    std::uint8_t SkipEmpty = 0;
};

// Reads the light-uniformity mask of a job directory at an effect strength, in percent (the
// mask effect's loader, mask::Load); no mask is an empty list.
using MaskLoader = std::function<std::vector<std::uint8_t>(const std::string& dir, double effect)>;

// Turns the profile's fill colour into the colour painted for this machine.
using ColorFilter = std::function<plate::RGBA(const plate::Configuration&, std::uint8_t r, std::uint8_t g,
                                              std::uint8_t b, std::uint8_t a)>;

class Options : public plate::profile::SliceOptions,
                public plate::ConfigSlicerOptions,
                public InfoBlock,
                public RasterBlock {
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

    std::string Type;
    std::string URL;
    int PWidth = 0;   // layer image size in pixels
    int PHeight = 0;
    float ScaleFactor = 0;
    int StartLayer = 0;
    float SupportDepth = 0;
    int SupportLayerNumber = 0;
    double Thickness = 0;  // layer thickness, µm
    float XOffset = 0;     // placement of the mesh on the image, pixels
    float YOffset = 0;
    float ZOffset = 0;     // mm added to layer heights
    double XPixelSize = 0;  // mm
    double YPixelSize = 0;  // mm
    std::vector<std::uint8_t> Mask;
    geometry::Centring AutoCenter = geometry::Centring::CentreBox;
    bool SliceFromZero = false;
    bool DisableValidator = false;
    bool PreviewGenerate = false;
    bool Running = false;  // carried for options.json; whether a job runs is the job's state
    bool Debug = false;
    bool IsFaulty = false;
    bool Corrupted = false;
    bool MultiMaterial = false;
    std::string AdaptExport;
    std::string PreviewColor;
    std::vector<int> FaultyLayers;
    std::vector<plate::LayerFault> LayerFaults;  // FaultyLayers with the reason of each
    std::vector<int> OverhangLayers;
    std::map<int, std::uint8_t> LayerStatus;
    geometry::Boundaries Boundary;
    AreaStruct Area;
    plate::MultiCureLayout MC;
    std::string MultiThickness;
    std::string ExportPath;
    std::string NetworkSave;

    // The source: its path and size, a reader over it and the zip package layers go into.
    // The lens correction of this job's screen (none without a barrel factor or for zip
    // packages); made before the workers start. Not written.
    std::shared_ptr<const distortion::Table> Barrel;
    // The layer check of this job's finished images, fed by the layer drawers as they write
    // them; none when the job writes no layer files. Not written.
    std::shared_ptr<job::LayerChecker> LayerCheck;

    std::string File;
    std::int64_t FileSize = 0;
    std::shared_ptr<io::BufferedReader> R;
    std::unique_ptr<io::Storage> DFile;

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
    void StoreLayerStruct(const std::string& name, const nlohmann::json& value);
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
