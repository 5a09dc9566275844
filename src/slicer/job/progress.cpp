/*
 * Turns a job's snapshot into the progress map that is polled, with defaults where the job or a
 * detail is absent. Percentage is a separate calculation for plates sliced object by object.
 */
#include "slicer/job/progress.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <thread>

namespace stiltwork::slicer::job {

namespace {

constexpr size_t kFaultsShown = 100;

// High load: the one-minute load average above the number of CPUs.
bool HighLoad() {
    std::ifstream in("/proc/loadavg");
    double load = 0;
    // Where the file is absent or unreadable, the load counts as not high.
    if (!(in >> load)) return false;
    return load > double(std::max(1u, std::thread::hardware_concurrency()));
}

// A missing key, a null and a value of the wrong type all give the fallback, so an odd detail
// cannot make the map fail.
template <class T>
T DetailOr(const nlohmann::json& details, const char* key, T fallback) {
    auto it = details.find(key);
    if (it == details.end() || it->is_null()) return fallback;
    try {
        return it->get<T>();
    } catch (const std::exception&) {
        return fallback;
    }
}

}  // namespace

// With several objects, each takes an equal share and currentObject counts from 0: layer 50 of 200
// in object 1 of 4 is 25 / 4 + 25 = 31.25, so "31". A count below 1 adds nothing for the current
// object.
std::string Percentage(int layerID, int count, int objectCount, int currentObject) {
    int p = count < 1 ? 0 : layerID * 100 / count;
    if (objectCount >= 1) {
        const float n = float(objectCount);
        p = int(std::trunc(float(p) / n + 100.f / n * float(currentObject)));
    }
    return std::to_string(p);
}

nlohmann::ordered_json Info(const jobs::Job* job) {
    jobs::Snapshot s;
    // Without a job the snapshot keeps its defaults and the state reads "none".
    if (job) s = job->Read();
    const int count = DetailOr(s.Details, "layerCount", s.Total);
    nlohmann::ordered_json m;
    m["layerID"] = s.Done;
    m["running"] = HighLoad() ? "1" : "0";
    m["layerCount"] = count;
    m["percentage"] = std::to_string(s.Percent);
    m["plateID"] = DetailOr(s.Details, "plateID", 0);
    m["thicknesses"] = DetailOr(s.Details, "thicknesses", std::vector<float>{});
    m["id"] = s.ID;
    m["state"] = job ? std::string(jobs::Name(s.state)) : "none";
    m["failed"] = s.state == jobs::State::Failed ? "1" : "0";
    m["error"] = s.Error;
    m["code"] = s.Code;
    // The map is polled several times a second: the first faulty layers show what is wrong,
    // the plate record lists them all.
    auto faults = nlohmann::ordered_json::array();
    for (size_t i = 0; i < s.Faults.size() && i < kFaultsShown; ++i)
        faults.push_back({{"layer", s.Faults[i].Item}, {"reason", s.Faults[i].Reason}});
    m["faultyLayers"] = std::move(faults);
    // This is the full number, even when the list above stops at kFaultsShown.
    m["faultyCount"] = s.Faults.size();
    m["seconds"] = s.Seconds;
    return m;
}

}  // namespace stiltwork::slicer::job
