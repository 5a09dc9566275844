#pragma once
// The record of one sliced plate (plate.json in its directory), shared with the printer host.
// The plate's bounding box is part of the record: its six fields are written at the top level.
// FillAreas, Rectangles, CustomDir and Status live only in memory.
#include "geometry/boundaries.hpp"
#include "plate/layer_info.hpp"
#include "plate/multi_cure.hpp"
#include "plate/profile.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace stiltwork::plate {

// One blackout rectangle of BlackoutData, pixels.
struct BlackoutRect {
    std::uint32_t X1 = 0, X2 = 0, Y1 = 0, Y2 = 0;
};

struct PlateStruct : geometry::Boundaries {
    int PlateID = 0;
    int ProfileID = 0;
    std::optional<profile::Struct> Profile;
    std::uint64_t CreatedDate = 0;
    std::string StopLayers;
    std::string Path;
    int LowQualityLayerNumber = 0;
    geometry::Centring AutoCenter = geometry::Centring::CentreBox;
    std::uint64_t Updated = 0;
    std::uint64_t LastPrint = 0;
    std::int64_t PrintTime = 0;
    std::int64_t PrintEst = 0;
    std::uint8_t ImageRotate = 0;  // the rotation plus one; 0 leaves the profile's
    float MaskEffect = 0;
    double XRes = 0;
    double YRes = 0;
    double ZRes = 0;
    std::string MultiCure;
    std::string MultiThickness;
    std::vector<double> CureTimes;
    std::vector<float> DynamicThickness;
    float Offset = 0;
    std::vector<int> OverHangs;
    bool Risky = false;
    bool IsFaulty = false;
    bool Repaired = false;
    std::vector<int> FaultyLayers;
    std::vector<LayerFault> LayerFaults;  // the faulty layers with their reasons, ascending
    bool Corrupted = false;
    float TotalSolidArea = 0;
    std::string BlackoutData;
    int LayersCount = 0;
    bool Processed = false;
    bool Feedback = false;
    bool ReSliceNeeded = false;
    bool MultiMaterial = false;
    std::int64_t PrintID = 0;
    MultiCureLayout MC;

    // Not serialised.
    std::vector<LayerInfo> FillAreas;
    std::vector<BlackoutRect> Rectangles;
    std::string CustomDir;
    std::uint8_t Status = 0;

    // A new record's box is all zero, as the host writes an unsliced plate.
    PlateStruct() : geometry::Boundaries(0, 0, 0, 0, 0, 0) {}

    geometry::Boundaries& Box() { return *this; }
    const geometry::Boundaries& Box() const { return *this; }

    // The plate directory: CustomDir when set, else "public/plates/" + PlateID; Folder() ends
    // in "/". StoreDir() is always the plate store's "public/plates/" + PlateID.
    std::string Dir() const;
    std::string Folder() const;
    std::string StoreDir() const;
    // Creates StoreDir() (mode 0777 before the process mask) and returns it.
    std::string Mkdir() const;
    // For a numbered plate: Updated becomes now and the record is saved as plate.json.
    void Update();
    // The same for a caller that already holds PlatesLock() exclusively.
    void UpdateLocked();
    // Takes over the record saved at path (default: the directory's plate.json), keeping this
    // record's PlateID, its ProfileID and Path when set, its LowQualityLayerNumber and
    // StopLayers when the loaded record has none, and its CureTimes; CustomDir is cleared.
    // Throws Error (the settings file texts) and leaves the record as it was.
    void UpdateFromJSON(const std::string& path = "");
    // info.json into FillAreas when they are empty and the file holds layers.
    void LoadFillAreas();
    // TotalSolidArea = thickness × (sum of the layers' areas) / 1 000 000; FillAreas to info.json.
    void SaveFillAreas(float thickness);
    bool Covered() const { return !BlackoutData.empty(); }
    // BlackoutData parsed into Rectangles; text that is not a list of rectangles leaves none.
    void ParseRectangles();
    // Paths (relative to the directory) of files in the directory tree ending in suffix,
    // sorted in descending order.
    std::vector<std::string> FileList(const std::string& suffix) const;
    // Delete the files ending in ".png" (or in "blackout.png"), never one named "3d.png".
    void RemoveImages() const;
    void RemoveCoverFiles() const;

    // Package import into StoreDir(); each returns the layer count and throws Error.
    int AddVatrix(const std::string& path);
    int AddZIP(const std::string& path);
    // Imports an uploaded file by its extension (see plate_import.cpp); true when the plate must
    // be sliced. The mask picture is written as mask.png when it came without error and is not
    // empty. Throws Error("upload failed: ...").
    bool Upload(const std::string& path, std::string_view maskFile = {}, const std::string& maskError = {});
};

template <class Json>
void to_json(Json& j, const PlateStruct& p);
template <class Json>
void from_json(const Json& j, PlateStruct& p);

}  // namespace stiltwork::plate
