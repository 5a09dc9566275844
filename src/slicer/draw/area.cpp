/*
 * Holds a job's layer statistics while several workers store them at once. Set, SetKill, Snapshot
 * and the copy operations work on the shared state under one mutex per object, and the JSON
 * conversions go through a whole copy instead of holding the lock while they encode or parse.
 */
#include "slicer/draw/area.hpp"

#include <fmt/format.h>

namespace stiltwork::slicer {

AreaStruct::AreaStruct(int plateID, std::string path, int layers)
    : PlateID(plateID), Layers(layers > 0 ? size_t(layers) : 0), path_(std::move(path)) {}

AreaStruct::AreaStruct(const AreaStruct& other) {
    std::lock_guard lock(other.mu_);
    PlateID = other.PlateID;
    Layers = other.Layers;
    Kill = other.Kill;
    path_ = other.path_;
}

AreaStruct& AreaStruct::operator=(const AreaStruct& other) {
    if (this == &other) return *this;
    // The copy is made under other's lock alone and stored under this one's, so two objects
    // assigned to each other in parallel cannot deadlock.
    AreaStruct copy(other);
    std::lock_guard lock(mu_);
    PlateID = copy.PlateID;
    Layers = std::move(copy.Layers);
    Kill = copy.Kill;
    path_ = std::move(copy.path_);
    return *this;
}

void AreaStruct::Set(int layer, const LayerInfo& info) {
    if (layer < 1) return;
    std::lock_guard lock(mu_);
    if (Layers.size() < size_t(layer)) Layers.resize(size_t(layer));
    Layers[size_t(layer) - 1] = info;
}

std::vector<LayerInfo> AreaStruct::Snapshot() const {
    std::lock_guard lock(mu_);
    return Layers;
}

void AreaStruct::SetKill(bool kill) {
    std::lock_guard lock(mu_);
    Kill = kill;
}

std::string AreaStruct::LayerPath(int n) const { return fmt::format("{}/{}.png", path_, n); }

void to_json(nlohmann::json& j, const AreaStruct& v) {
    AreaStruct copy(v);
    j = nlohmann::json{{"PlateID", copy.PlateID}, {"Layers", copy.Layers}, {"Kill", copy.Kill}};
}

// Fields that are absent or of another type keep their defaults. The path is not in the JSON and
// is carried over. v changes only in the last step, so an exception from a layer entry leaves it
// as it was.
void from_json(const nlohmann::json& j, AreaStruct& v) {
    AreaStruct out;
    if (j.is_object()) {
        if (auto it = j.find("PlateID"); it != j.end() && it->is_number()) out.PlateID = it->get<int>();
        if (auto it = j.find("Layers"); it != j.end() && it->is_array()) out.Layers = it->get<std::vector<LayerInfo>>();
        if (auto it = j.find("Kill"); it != j.end() && it->is_boolean()) out.Kill = it->get<bool>();
    }
    out.SetPath(v.Path());
    v = out;
}

}  // namespace stiltwork::slicer
