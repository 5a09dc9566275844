/*
 * Keeps the list of plates in memory and saves it as a settings file. Init sets the file path and
 * loads the list, so it has to run before anything is saved. Public methods take PlatesLock
 * themselves, shared for reading and exclusive for edits, and then work through the ...Locked
 * helpers; since the lock is not recursive, a helper must not call a public method that locks.
 */
#include "plate/plates_struct.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>

#include "core/log.hpp"
#include "core/settings.hpp"
#include "plate/plates_lock.hpp"
#include "plate/time_estimate.hpp"

namespace stiltwork::plate {

namespace fs = std::filesystem;

namespace {

std::uint64_t Now() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

// The path is the one StoreDir() names, relative to the working directory. Errors are ignored, so
// a plate leaves the list even when its files cannot be removed.
void RemoveStoreDir(int id) {
    std::error_code ec;
    fs::remove_all("public/plates/" + std::to_string(id) + "/", ec);
}

}  // namespace

void PlatesStruct::Init(const std::string& path, int id) {
    std::unique_lock hold(PlatesLock());
    path_ = path;
    Plates.clear();
    try {
        settings::Load(path, Plates);
    } catch (const Error& e) {
        log::Add("Plate", log::Warning, "Plate list could not be read", e.what());
        // Drops whatever a failed load had already put into the list.
        Plates.clear();
    }
    // An id of 0 means there is no plate to mark. Otherwise that plate becomes corrupted and also
    // processed, so IsSliced and UnslicedPlate no longer see it as waiting.
    if (id == 0) return;
    if (PlateStruct* p = FindLocked(id)) {
        p->Corrupted = true;
        p->Processed = true;
    }
}

// The pointer leads into the vector: it is good only while the lock is held and until Plates
// grows, shrinks or is sorted.
PlateStruct* PlatesStruct::FindLocked(int id) {
    auto it = std::find_if(Plates.begin(), Plates.end(), [&](const PlateStruct& p) { return p.PlateID == id; });
    return it == Plates.end() ? nullptr : &*it;
}

void PlatesStruct::SaveLocked() const { settings::Save(path_, Plates); }

void PlatesStruct::Save() {
    std::shared_lock hold(PlatesLock());
    SaveLocked();
}

void PlatesStruct::SavePlate(int id) {
    std::unique_lock hold(PlatesLock());
    // The estimate comes first so that UpdateLocked writes it to plate.json. The sort follows the
    // last use of the pointer, because it moves records.
    PlateTimeEstimateLocked(id);
    if (PlateStruct* p = FindLocked(id)) p->UpdateLocked();
    std::stable_sort(Plates.begin(), Plates.end(),
                     [](const PlateStruct& a, const PlateStruct& b) { return a.PlateID > b.PlateID; });
    SaveLocked();
}

PlateStruct PlatesStruct::Select(int id) const {
    PlateStruct out;
    {
        std::shared_lock hold(PlatesLock());
        auto it = std::find_if(Plates.begin(), Plates.end(), [&](const PlateStruct& p) { return p.PlateID == id; });
        if (it != Plates.end()) out = *it;
    }
    // Files are read and text is parsed on the private copy, after the lock is released. An
    // unknown id yields a default record.
    out.LoadFillAreas();
    out.ParseRectangles();
    return out;
}

// Ids 2 and 7 give 8, an empty list gives 1. Deleting the highest plate frees its id for reuse.
int PlatesStruct::NewIDLocked() const {
    int highest = 0;
    for (const PlateStruct& p : Plates) highest = std::max(highest, p.PlateID);
    return highest + 1;
}

int PlatesStruct::NewID() const {
    std::shared_lock hold(PlatesLock());
    return NewIDLocked();
}

// The new id is taken and the record stored under one hold of the lock, so two plates added
// at once never share an id.
int PlatesStruct::Add(PlateStruct& record, int layers, bool keepID) {
    std::unique_lock hold(PlatesLock());
    // With keepID, an id of 0 or below is stored as it stands.
    if (record.PlateID <= 0 && !keepID) record.PlateID = NewIDLocked();
    return UpdateLocked(record, layers);
}

int PlatesStruct::UpdateLocked(PlateStruct& record, int layers) {
    // The directory is named after PlateID, so the id must be settled before this call.
    record.Mkdir();
    record.LayersCount = layers;
    record.CreatedDate = Now();
    PlateStruct* stored = FindLocked(record.PlateID);
    if (stored) {
        *stored = record;
    } else {
        Plates.push_back(record);
        stored = &Plates.back();
    }
    stored->UpdateLocked();
    // Only the stored copy was stamped, so the caller's record gets the new time here.
    record.Updated = stored->Updated;
    SaveLocked();
    return record.PlateID;
}

int PlatesStruct::Update(PlateStruct& record, int layers) {
    std::unique_lock hold(PlatesLock());
    return UpdateLocked(record, layers);
}

int PlatesStruct::New(int layers) {
    PlateStruct record;
    return Add(record, layers, false);
}

void PlatesStruct::Delete(int id) {
    std::unique_lock hold(PlatesLock());
    std::erase_if(Plates, [&](const PlateStruct& p) { return p.PlateID == id; });
    RemoveStoreDir(id);
    SaveLocked();
}

void PlatesStruct::DeleteAll() {
    std::unique_lock hold(PlatesLock());
    for (const PlateStruct& p : Plates) RemoveStoreDir(p.PlateID);
    Plates.clear();
    SaveLocked();
}

// Ids that are not in the list count as sliced, and so does an empty set of ids.
bool PlatesStruct::IsSliced(std::initializer_list<int> ids) const {
    std::shared_lock hold(PlatesLock());
    for (const PlateStruct& p : Plates) {
        if (!p.Processed && std::find(ids.begin(), ids.end(), p.PlateID) != ids.end()) return false;
    }
    return true;
}

// Returns the first unprocessed plate, in list order, that has a source file in its folder; 0
// means none.
int PlatesStruct::UnslicedPlate() const {
    std::shared_lock hold(PlatesLock());
    for (const PlateStruct& p : Plates) {
        if (p.Processed) continue;
        for (const char* ext : {"stl", "3mf", "slc", "svg", "obj", "nslice", "mesh"}) {
            std::error_code ec;
            if (fs::exists(p.Folder() + "plate." + ext, ec)) return p.PlateID;
        }
    }
    return 0;
}

void PlatesStruct::TagSliceAll() {
    std::unique_lock hold(PlatesLock());
    for (PlateStruct& p : Plates) p.ReSliceNeeded = true;
    SaveLocked();
}

void PlatesStruct::TagSliceProfile(int profileID) {
    std::unique_lock hold(PlatesLock());
    for (PlateStruct& p : Plates) {
        if (p.ProfileID == profileID) p.ReSliceNeeded = true;
    }
    SaveLocked();
}

// The two lists run in parallel: the same index gives the id and the path of one plate.
std::pair<std::vector<std::string>, std::vector<std::string>> PlatesStruct::ListNames() const {
    std::shared_lock hold(PlatesLock());
    std::pair<std::vector<std::string>, std::vector<std::string>> out;
    for (const PlateStruct& p : Plates) {
        out.first.push_back(std::to_string(p.PlateID));
        out.second.push_back(p.Path);
    }
    return out;
}

// The plate's own print time is the first choice, but a positive estimate from past prints
// replaces it: 3600 with an estimate of 3500 ends as 3500, with an estimate of 0 it stays 3600.
// Multi-cure plates stop before the history is asked.
void PlatesStruct::PlateTimeEstimateLocked(int id) {
    PlateStruct* p = FindLocked(id);
    if (p == nullptr) return;
    if (p->PrintTime > 0) p->PrintEst = p->PrintTime;
    if (p->MC.Count != 0) return;
    std::int64_t estimate = EstimateUsingPast(Plates, p->ProfileID, p->LayersCount);
    if (estimate > 0) p->PrintEst = estimate;
}

void PlatesStruct::PlateTimeEstimate(int id) {
    std::unique_lock hold(PlatesLock());
    PlateTimeEstimateLocked(id);
}

std::int64_t PlatesStruct::TimeEstimate(int profileID, int layers, int multiCureCount) const {
    if (multiCureCount > 0) return 0;
    std::shared_lock hold(PlatesLock());
    return std::max<std::int64_t>(EstimateUsingPast(Plates, profileID, layers), 0);
}

}  // namespace stiltwork::plate
