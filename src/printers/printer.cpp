/*
 * Converts printer records to and from JSON and builds a record from a host's configuration.
 * MakePrinter derives sizes in millimetres and takes the identity from PrinterUUID, by which the
 * registry matches records. The JSON functions are found by nlohmann::json through overload
 * lookup, so their names and signatures must stay as they are.
 */
#include "printers/printer.hpp"

#include <fmt/format.h>

namespace stiltwork::printers {

void to_json(nlohmann::json& j, const Printer& p) {
    j = nlohmann::json{{"name", p.name},
                       {"ip", p.ip},
                       {"port", p.port},
                       {"Width", p.Width},
                       {"Height", p.Height},
                       {"Depth", p.Depth},
                       {"UUID", p.UUID},
                       {"Type", p.Type},
                       {"Online", p.Online},
                       {"Config", p.Config},
                       {"profiles_array", p.profiles}};
}

void from_json(const nlohmann::json& j, Printer& p) {
    // A missing or null key leaves the string as it was.
    auto text = [&](const char* key, std::string& out) {
        if (j.contains(key) && !j[key].is_null()) j[key].get_to(out);
    };
    text("name", p.name);
    text("ip", p.ip);
    text("port", p.port);
    text("UUID", p.UUID);
    p.Width = j.value("Width", 0.0);
    p.Height = j.value("Height", 0.0);
    p.Depth = j.value("Depth", 0.0);
    p.Type = j.value("Type", std::uint8_t{0});
    p.Online = j.value("Online", false);
    p.Config = j.value("Config", nlohmann::json());
    p.profiles = j.value("profiles_array", nlohmann::json::array());
    // A stored null becomes an empty array, so profiles has the same form as in a new Printer.
    if (p.profiles.is_null()) p.profiles = nlohmann::json::array();
}

void to_json(nlohmann::json& j, const Printers& p) { j = nlohmann::json{{"printers_array", p.printers}}; }

void to_json(nlohmann::ordered_json& j, const Printers& p) {
    // Goes through the plain form and its text, which reuses the overload above; the keys come out
    // in alphabetical order.
    nlohmann::json plain = p;
    j = nlohmann::ordered_json::parse(plain.dump());
}

void from_json(const nlohmann::json& j, Printers& p) {
    // Cleared first, so a document without the array gives an empty list.
    p.printers.clear();
    if (j.contains("printers_array") && j["printers_array"].is_array()) j["printers_array"].get_to(p.printers);
}

std::string PrinterUUID(const plate::Configuration& config) {
    if (!config.UUID.empty()) return config.UUID;
    std::string hex;
    // The name "AB" gives "4142". Without a UUID, renaming the configuration therefore changes the
    // identity.
    for (unsigned char c : config.Name) hex += fmt::format("{:02x}", c);
    return hex;
}

Printer MakePrinter(const std::string& host, const plate::Configuration& config,
                    const std::vector<plate::profile::Struct>& profiles, std::uint8_t type) {
    Printer p;
    // The host must contain a colon; GetPrinter refuses one without it before calling this.
    auto colon = host.rfind(':');
    p.name = config.Name;
    p.ip = host.substr(0, colon);
    p.port = host.substr(colon + 1);
    p.UUID = PrinterUUID(config);
    // 1440 pixels of 47.25 µm give 68.04 mm.
    p.Width = config.ProjectorWidth / 1000.0 * config.XYRes;
    // A YRes of 0 means square pixels.
    p.Height = (config.YRes != 0 ? config.YRes : config.XYRes) * config.ProjectorHeight / 1000.0;
    // Guards the division; without micro-steps Depth stays 0.
    if (config.MicroStep != 0) {
        double pulses =
            1000 * config.LeadscrewPitch * config.MotorDegree / (360 * config.MicroStep) * config.ZAxisHeight;
        // The product is in micrometres, cut to a whole number: 2.5 µm per pulse over 60000 pulses
        // is 150000, giving 150 mm.
        p.Depth = static_cast<std::int64_t>(pulses) / 1000.0;
    }
    p.Type = type;
    p.Online = true;
    p.Config = config;
    p.profiles = profiles;
    return p;
}

}  // namespace stiltwork::printers
