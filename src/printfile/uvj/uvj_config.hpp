#pragma once
// config.json of a UVJ archive, JSON both ways.
#include "printfile/printable.hpp"

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <vector>

namespace stiltwork::printfile::uvj {

struct UVJLayer {
    float Z = 0;
    printfile::Exposure Exposure;
};

struct UVJConfig {
    printfile::Size Size;
    printfile::Exposure Exposure;
    printfile::Bottom Bottom;
    std::map<std::string, MetadataValue> Metadata;
    std::vector<UVJLayer> Layers;
};

nlohmann::ordered_json ExposureToJson(const printfile::Exposure& exposure);
nlohmann::ordered_json ConfigToJson(const UVJConfig& config);
// Fails with "config.json: ..." on malformed JSON or values of the wrong kind. LightPWM of the
// normal and bottom exposure reads as 255 when left out.
UVJConfig ConfigFromJson(std::string_view text);

}  // namespace stiltwork::printfile::uvj
