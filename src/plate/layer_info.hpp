#pragma once
// Statistics of one sliced layer as a plate keeps them (one element of info.json).
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace stiltwork::plate {

// An island of the layer that starts in mid-air: a lit pixel of it near its middle (PX, PY) and
// the same place on the plate (X, Y, mm, in the coordinates of the sliced mesh), its pixel box
// and its area.
struct IslandStart {
    int PX = 0, PY = 0;
    float X = 0, Y = 0;
    int MinX = 0, MinY = 0, MaxX = 0, MaxY = 0;
    float Area = 0;  // mm²
    bool operator==(const IslandStart&) const = default;
};

struct LayerInfo {
    float TotalSolidArea = 0;                    // mm²
    float LargestArea = 0;                       // mm²
    float SmallestArea = 0;                      // mm²
    int MinX = 0, MinY = 0, MaxX = 0, MaxY = 0;  // pixels
    int AreaCount = 0;
    // The layer check the server makes of the finished image (Checked tells it was made): lit
    // area, 8-connected islands of lit pixels, islands with nothing lit below them, and the
    // outlines the cut could not close.
    bool Checked = false;
    float LitArea = 0;  // mm², grey pixels by their share of full light
    int Islands = 0;
    float LargestIsland = 0;   // mm²
    float SmallestIsland = 0;  // mm²
    int Unsupported = 0;
    int OpenOutlines = 0;
    std::vector<IslandStart> Starts;  // where the Unsupported islands are, largest first (16 at most)
    bool operator==(const LayerInfo&) const = default;
};

// A layer the slicer could not cut cleanly, and why, in words the interface shows.
struct LayerFault {
    int Layer = 0;
    std::string Reason;
    bool operator==(const LayerFault&) const = default;
};

template <class Json>
void to_json(Json& j, const IslandStart& v);
template <class Json>
void from_json(const Json& j, IslandStart& v);
template <class Json>
void to_json(Json& j, const LayerFault& v);
template <class Json>
void from_json(const Json& j, LayerFault& v);
template <class Json>
void to_json(Json& j, const LayerInfo& v);
template <class Json>
void from_json(const Json& j, LayerInfo& v);

}  // namespace stiltwork::plate
