#pragma once
// The plate list a printer host keeps in one JSON file (a list of plate records), highest
// PlateID first. Every operation takes the process-wide PlatesLock(); directories are the plate
// store's "public/plates/" + id.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "plate/plate_struct.hpp"

namespace stiltwork::plate {

class PlatesStruct {
  public:
    std::vector<PlateStruct> Plates;

    // Remembers path and loads the list from it (a missing or unreadable file leaves the list
    // empty and is logged); plate id, when not 0, was being processed when the host stopped:
    // it is marked Corrupted and Processed.
    void Init(const std::string& path, int id);
    // Writes the whole list to the remembered path.
    void Save();
    // Estimate, Update of the record, list sorted by PlateID (highest first), Save.
    void SavePlate(int id);
    // A copy of the record with that id (or a new empty record) with its fill areas loaded
    // and its BlackoutData parsed into Rectangles.
    PlateStruct Select(int id) const;
    // One more than the largest PlateID (1 for an empty list).
    int NewID() const;
    // Gives the record NewID() when its id is not positive and keepID is false, then Update.
    int Add(PlateStruct& record, int layers, bool keepID);
    // Creates the directory, sets LayersCount, replaces the record with the same id or appends
    // it, sets CreatedDate to now, saves the record and the list.
    int Update(PlateStruct& record, int layers);
    int New(int layers);
    void Delete(int id);
    void DeleteAll();
    // False when any listed plate exists and is not Processed.
    bool IsSliced(std::initializer_list<int> ids) const;
    // The first unprocessed plate with a source file "plate.<ext>"; 0 when none.
    int UnslicedPlate() const;
    void TagSliceAll();
    void TagSliceProfile(int profileID);
    // Ids as decimal text and the Path values, in list order.
    std::pair<std::vector<std::string>, std::vector<std::string>> ListNames() const;
    void PlateTimeEstimate(int id);
    // 0 for multi-cure prints; never negative.
    std::int64_t TimeEstimate(int profileID, int layers, int multiCureCount) const;

  private:
    void SaveLocked() const;
    int NewIDLocked() const;
    int UpdateLocked(PlateStruct& record, int layers);
    void PlateTimeEstimateLocked(int id);
    PlateStruct* FindLocked(int id);

    std::string path_;
};

}  // namespace stiltwork::plate
