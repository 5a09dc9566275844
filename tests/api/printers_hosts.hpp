#pragma once
// Stand-in printer hosts with identities of their own (name, UUID, one resin profile) for the
// printer route tests, and the small requests those tests repeat.
#include <httplib.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/slice_standin.hpp"
#include "support/paths.hpp"

namespace stiltwork::testing {

// 2560 × 1440 pixels of 50 µm and a 100 mm axis: a build volume of 128 × 72 × 100 mm.
inline nlohmann::json HostMachine(const std::string& name, const std::string& uuid) {
    return {{"Name", name},          {"UUID", uuid},        {"ProjectorWidth", 2560}, {"ProjectorHeight", 1440},
            {"XYRes", 50},           {"LeadscrewPitch", 2}, {"MotorDegree", 1.8},     {"MicroStep", 16},
            {"ZAxisHeight", 160000}, {"PreviewWidth", 200}, {"PreviewHeight", 100}};
}

// A stand-in host that answers with its own machine configuration and one profile titled
// name + " grey".
class NamedHost {
  public:
    NamedHost(const std::string& name, const std::string& uuid, std::vector<std::string> extra = {}) {
        WriteFile(files_ / "machine.json", HostMachine(name, uuid).dump());
        nlohmann::json profiles =
            nlohmann::json::array({{{"ProfileID", 3}, {"Title", name + " grey"}, {"Depth", 50}, {"CureTime", 2.5}}});
        WriteFile(files_ / "profiles.json", profiles.dump());
        extra.insert(extra.begin(), {"--machine", (files_ / "machine.json").string(), "--profiles",
                                     (files_ / "profiles.json").string()});
        host_ = std::make_unique<StandinHost>(extra);
    }
    StandinHost* operator->() const { return host_.get(); }
    StandinHost& operator*() const { return *host_; }

  private:
    TempDir files_;
    std::unique_ptr<StandinHost> host_;
};

// The requests a stand-in host has answered so far ("GET /json/db/machine.json", …).
inline std::vector<std::string> Requests(const StandinHost& host) {
    auto res = host.Client()->Get("/requests");
    if (!res || res->status != 200) return {};
    return nlohmann::json::parse(res->body).get<std::vector<std::string>>();
}

inline long CountOf(const std::vector<std::string>& list, const std::string& item) {
    return std::count(list.begin(), list.end(), item);
}

// The record with that UUID in a JSON list of printers (null when there is none).
inline nlohmann::json FindPrinter(const nlohmann::json& list, const std::string& uuid) {
    for (const auto& p : list)
        if (p.value("UUID", "") == uuid) return p;
    return nullptr;
}

}  // namespace stiltwork::testing
