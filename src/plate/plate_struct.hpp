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
    std::uint8_t AutoCenter = 0;
    std::uint64_t Updated = 0;
    std::uint64_t LastPrint = 0;
    std::int64_t PrintTime = 0;
    std::int64_t PrintEst = 0;
    std::uint8_t ImageRotate = 0;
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
};

template <class Json>
void to_json(Json& j, const PlateStruct& p);
template <class Json>
void from_json(const Json& j, PlateStruct& p);

}  // namespace stiltwork::plate
