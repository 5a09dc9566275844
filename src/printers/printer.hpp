#pragma once
// One printer host as the editor remembers it, and the registry document that lists them
// ("db/printers.json": {"printers_array": [...]}). Config and profiles_array are the host's own
// machine.json and profiles.json, kept so an unreachable printer still shows its last settings.
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "plate/configuration.hpp"
#include "plate/profile.hpp"

namespace stiltwork::printers {

// How a record was last obtained.
enum PrinterType : std::uint8_t {
    kKept = 2,        // a stored record the predefined list must not overwrite
    kDetails = 3,     // fetched by a details request
    kDiscovered = 4,  // fetched by discovery
    kRefresh = 5,     // a refresh probe; never stays, it takes the stored record's type
};

struct Printer {
    std::string name, ip, port;
    double Width = 0, Height = 0, Depth = 0;
    std::string UUID;
    std::uint8_t Type = 0;
    bool Online = false;
    nlohmann::json Config;  // machine configuration, or null
    nlohmann::json profiles = nlohmann::json::array();
};

struct Printers {
    std::vector<Printer> printers;
};

void to_json(nlohmann::json& j, const Printer& p);
void from_json(const nlohmann::json& j, Printer& p);
void to_json(nlohmann::json& j, const Printers& p);
void from_json(const nlohmann::json& j, Printers& p);
void to_json(nlohmann::ordered_json& j, const Printers& p);

// The record for a host ("address:port") from its configuration and profiles.
Printer MakePrinter(const std::string& host, const plate::Configuration& config,
                    const std::vector<plate::profile::Struct>& profiles, std::uint8_t type);

// A configuration's identity: its UUID, or its name as lower-case hexadecimal when it has none.
std::string PrinterUUID(const plate::Configuration& config);

}  // namespace stiltwork::printers
