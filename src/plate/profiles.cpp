#include "plate/profiles.hpp"

#include "core/log.hpp"
#include "core/settings.hpp"
#include "plate/json_field.hpp"
#include "plate/trimmed.hpp"

#include <algorithm>
#include <chrono>

namespace stiltwork::plate::profile {

namespace {

std::uint64_t Now() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

}  // namespace

template <class Json>
void to_json(Json& j, const ProfilesStruct& list) {
    // The list itself is the document; an empty list is written as null like any list.
    j = json_field::detail::WriteValue<Json>(list.Profiles);
}

template <class Json>
void from_json(const Json& j, ProfilesStruct& list) {
    json_field::ReadInto(j, list.Profiles);
}

template void to_json(nlohmann::json&, const ProfilesStruct&);
template void to_json(nlohmann::ordered_json&, const ProfilesStruct&);
template void from_json(const nlohmann::json&, ProfilesStruct&);
template void from_json(const nlohmann::ordered_json&, ProfilesStruct&);

void ProfilesStruct::Init(const std::string& path) {
    try {
        settings::Load(path, *this);
    } catch (const std::exception& e) {
        log::Add("Config", log::Error, e);
    }
    // Save reads SettingsPath, so it is set before the call below, even when loading failed.
    SettingsPath = path;
    for (auto& p : Profiles) p.Migrate();
    Save();
}

Struct ProfilesStruct::Profile(int id) const {
    for (const auto& p : Profiles) {
        if (p.ProfileID != id) continue;
        Struct copy = p;
        // Fill and background in one colour would print nothing: fall back to the defaults.
        if (copy.FillColor == copy.BlankColor) {
            // Clearing both lets the two checks below fill in white on black; two empty colours
            // take the same route.
            copy.FillColor.clear();
            copy.BlankColor.clear();
        }
        if (Trimmed(copy.FillColor).empty()) copy.FillColor = "#ffffff";
        if (Trimmed(copy.BlankColor).empty()) copy.BlankColor = "#000000";
        return copy;
    }
    return Struct{};
}

void ProfilesStruct::Add(Struct profile) {
    profile.Updated = Now();
    // The incoming id counts as well as the stored ones: with ids 2 and 5 in the list, an incoming
    // 0 becomes 6 and an incoming 9 becomes 10. An incoming 0 on an empty list becomes 1, which
    // keeps 0 free as the mark of a new profile in Update.
    int next = profile.ProfileID + 1;
    for (const auto& p : Profiles) next = std::max(next, p.ProfileID + 1);
    profile.ProfileID = next;
    Profiles.push_back(std::move(profile));
    Save();
}

void ProfilesStruct::Update(Struct profile) {
    profile.Updated = Now();
    if (profile.ProfileID == 0) {
        Add(std::move(profile));
        return;
    }
    for (auto& p : Profiles) {
        if (p.ProfileID != profile.ProfileID) continue;
        if (profile.CustomValues.empty()) profile.CustomValues = p.CustomValues;
        p = profile;
    }
    Save();
}

void ProfilesStruct::SetProfile(Struct profile) {
    for (const auto& p : Profiles) {
        if (p.ProfileID == profile.ProfileID) {
            log::Add("Config", log::Error, "a profile with the same ID already exists");
            // Fail throws, so a duplicate id leaves the list as it was.
            Fail("a profile with the same ID already exists");
        }
    }
    Profiles.push_back(std::move(profile));
    log::Add("Config", log::Notice, "profiles count is: ", Profiles.size());
}

void ProfilesStruct::Delete(int id) {
    std::erase_if(Profiles, [id](const Struct& p) { return p.ProfileID == id; });
    Save();
}

std::vector<Struct> ProfilesStruct::Array() const {
    std::vector<Struct> sorted = Profiles;
    std::stable_sort(sorted.begin(), sorted.end(), [](const Struct& a, const Struct& b) { return a.Title < b.Title; });
    return sorted;
}

std::pair<std::vector<std::string>, std::vector<std::string>> ProfilesStruct::ListNames() const {
    std::pair<std::vector<std::string>, std::vector<std::string>> names;
    for (const auto& p : Profiles) {
        names.first.push_back(std::to_string(p.ProfileID));
        names.second.push_back(p.Title);
    }
    return names;
}

void ProfilesStruct::Save() const { settings::Save(SettingsPath, *this); }

}  // namespace stiltwork::plate::profile
