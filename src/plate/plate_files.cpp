// The plate record's directory and the files in it: plate.json, info.json and the pictures.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "core/log.hpp"
#include "core/settings.hpp"
#include "plate/plate_struct.hpp"
#include "plate/plates_lock.hpp"

namespace stiltwork::plate {

namespace fs = std::filesystem;

// One lock serves all plate records. It is not recursive: a thread that holds it must not call a
// method that takes it again.
std::shared_mutex& PlatesLock() {
    static std::shared_mutex lock;
    return lock;
}

namespace {

std::uint64_t Now() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

constexpr const char* kPlateFile = "plate.json";
constexpr const char* kInfoFile = "info.json";

}  // namespace

std::string PlateStruct::StoreDir() const { return "public/plates/" + std::to_string(PlateID); }

std::string PlateStruct::Dir() const { return CustomDir.empty() ? StoreDir() : CustomDir; }

// Ends in a slash, so a file name can be appended directly.
std::string PlateStruct::Folder() const {
    std::string dir = Dir();
    if (!dir.ends_with('/')) dir += '/';
    return dir;
}

// Creates the store directory even when CustomDir is set. A failure is only logged and the path is
// returned anyway, so the caller's first write is what reports it.
std::string PlateStruct::Mkdir() const {
    std::string dir = StoreDir();
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) log::Add("Plate", log::Error, "Could not create plate directory", dir, ec.message());
    return dir;
}

// The caller holds PlatesLock exclusively; Update is the variant that takes it. A record with
// PlateID 0 is not saved.
void PlateStruct::UpdateLocked() {
    if (PlateID == 0) return;
    Updated = Now();
    settings::Save(Folder() + kPlateFile, *this);
}

void PlateStruct::Update() {
    std::unique_lock hold(PlatesLock());
    UpdateLocked();
}

// Loads into a fresh record, so this one stays unchanged if loading throws. The plate's own ID
// always wins, and its ProfileID and Path win when set.
void PlateStruct::UpdateFromJSON(const std::string& path) {
    PlateStruct loaded;
    settings::Load(path.empty() ? Folder() + kPlateFile : path, loaded);
    loaded.PlateID = PlateID;
    if (ProfileID != 0) loaded.ProfileID = ProfileID;
    if (!Path.empty()) loaded.Path = Path;
    // These two work the other way round: the file's value wins, and the current one only fills a
    // gap.
    if (loaded.LowQualityLayerNumber == 0) loaded.LowQualityLayerNumber = LowQualityLayerNumber;
    if (loaded.StopLayers.empty()) loaded.StopLayers = StopLayers;
    loaded.CureTimes = CureTimes;
    loaded.Status = Status;
    // Whatever the file held, Dir() answers the store directory from here on.
    loaded.CustomDir.clear();
    *this = std::move(loaded);
}

void PlateStruct::LoadFillAreas() {
    {
        std::shared_lock hold(PlatesLock());
        if (!FillAreas.empty()) return;
    }
    // The file is read with no lock held, so other users of the records do not wait for the disk.
    std::vector<LayerInfo> layers;
    try {
        settings::Load(Folder() + kInfoFile, layers);
    } catch (const Error& e) {
        log::Add("Plate", log::Debug, "No layer statistics", e.what());
        return;
    }
    if (layers.empty()) return;
    std::unique_lock hold(PlatesLock());
    FillAreas = std::move(layers);
}

void PlateStruct::SaveFillAreas(float thickness) {
    std::shared_lock hold(PlatesLock());
    float sum = 0;
    for (const LayerInfo& l : FillAreas) sum += l.TotalSolidArea;
    // Layers of 10000 and 30000 with thickness 50 give 50 * 40000 / 1000000 = 2.
    TotalSolidArea = thickness * sum / 1000000;
    settings::Save(Folder() + kInfoFile, FillAreas);
}

// Rebuilds Rectangles from the JSON text in BlackoutData. A missing coordinate counts as 0, but
// one unreadable entry empties the whole list, so no partial set remains.
void PlateStruct::ParseRectangles() {
    Rectangles.clear();
    if (BlackoutData.empty()) return;
    try {
        auto doc = nlohmann::json::parse(BlackoutData);
        if (doc.is_null()) return;
        for (const auto& r : doc) {
            Rectangles.push_back({r.value("x1", 0u), r.value("x2", 0u), r.value("y1", 0u), r.value("y2", 0u)});
        }
    } catch (const std::exception& e) {
        Rectangles.clear();
        log::Add("Plate", log::Warning, "Blackout data could not be read", e.what());
    }
}

std::vector<std::string> PlateStruct::FileList(const std::string& suffix) const {
    std::vector<std::string> names;
    std::error_code ec;
    const fs::path root = Dir();
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        // Links are not plate files: they could name any file the process can read.
        if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
        std::string rel = it->path().lexically_relative(root).generic_string();
        if (rel.ends_with(suffix)) names.push_back(std::move(rel));
    }
    // Descending text order, not numeric: "9.png", "2.png", "10.png".
    std::sort(names.begin(), names.end(), std::greater<>());
    return names;
}

namespace {

void RemoveFiles(const PlateStruct& p, const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        // The preview survives in whichever folder it lies, although it matches the ".png" suffix.
        if (fs::path(name).filename() == "3d.png") continue;
        std::error_code ec;
        fs::remove(fs::path(p.Dir()) / name, ec);
    }
}

}  // namespace

void PlateStruct::RemoveImages() const { RemoveFiles(*this, FileList(".png")); }

void PlateStruct::RemoveCoverFiles() const { RemoveFiles(*this, FileList("blackout.png")); }

}  // namespace stiltwork::plate
