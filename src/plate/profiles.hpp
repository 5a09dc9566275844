#pragma once
// A printer host's list of resin profiles (profiles.json: a JSON list of profiles). The list has
// no lock of its own: the caller serialises access to one file.
#include "plate/profile.hpp"

#include <string>
#include <utility>
#include <vector>

namespace stiltwork::plate::profile {

struct ProfilesStruct {
    std::vector<Struct> Profiles;
    std::string SettingsPath;  // where Init read the list; Save writes there

    // Loads the list (a failure is logged), remembers the path, migrates every profile, saves.
    void Init(const std::string& path);
    // A copy of the profile with that id with its colours made usable, or an empty profile.
    Struct Profile(int id) const;
    // Stamps, numbers the profile one above the largest id in the list, appends and saves.
    void Add(Struct profile);
    // Stamps; id 0 goes to Add, else replaces that profile (keeping its CustomValues when the
    // new one has none) and saves.
    void Update(Struct profile);
    // Appends without saving; Error "a profile with the same ID already exists" when taken.
    void SetProfile(Struct profile);
    // Removes every profile with that id and saves.
    void Delete(int id);
    // A copy sorted by Title.
    std::vector<Struct> Array() const;
    // Ids as decimal text and titles, in list order.
    std::pair<std::vector<std::string>, std::vector<std::string>> ListNames() const;
    void Save() const;
};

template <class Json>
void to_json(Json& j, const ProfilesStruct& list);
template <class Json>
void from_json(const Json& j, ProfilesStruct& list);

}  // namespace stiltwork::plate::profile
