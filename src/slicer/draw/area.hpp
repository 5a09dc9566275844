#pragma once
// Per-layer area statistics of one job: the lit area and the outline extent of every layer,
// filled by the layer drawers from several workers at once and written into options.json
// ("PlateID", "Layers", "Kill") and the plate's info.json.
#include <nlohmann/json.hpp>

#include "plate/layer_info.hpp"

#include <mutex>
#include <string>
#include <vector>

namespace stiltwork::slicer {

// One layer's statistics are the plate's info.json element, measured here.
using LayerInfo = plate::LayerInfo;

class AreaStruct {
  public:
    int PlateID = 0;
    std::vector<LayerInfo> Layers;  // index = layer - 1
    bool Kill = false;

    AreaStruct() = default;
    // Room for `layers` zeroed entries up front so that most stores do not grow the list.
    AreaStruct(int plateID, std::string path, int layers);
    AreaStruct(const AreaStruct& other);
    AreaStruct& operator=(const AreaStruct& other);

    // Stores the statistics of layer n (from 1), growing the list with zeroed entries.
    void Set(int layer, const LayerInfo& info);
    // A copy of the list taken under the lock (workers may still be storing).
    std::vector<LayerInfo> Snapshot() const;
    void SetKill(bool kill);

    const std::string& Path() const { return path_; }
    void SetPath(std::string path) { path_ = std::move(path); }
    // path + "/" + n + ".png"
    std::string LayerPath(int n) const;

  private:
    std::string path_;  // the output directory; not serialised
    mutable std::mutex mu_;
};

void to_json(nlohmann::json& j, const AreaStruct& v);
void from_json(const nlohmann::json& j, AreaStruct& v);

}  // namespace stiltwork::slicer
