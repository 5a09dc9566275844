/*
 * Answers GET /machines with a JSON array rebuilt on each request, joining the printfile
 * registry's machines with a local table of build heights by machine name.
 */
#include <map>
#include <string>

#include "printfile/registry.hpp"
#include "web/routes.hpp"

namespace stiltwork::web {

namespace {

// Build heights the print-file catalogue does not carry: the makers' published figures, mm.
const std::map<std::string, double>& KnownHeights() {
    static const std::map<std::string, double> heights = {
        {"mars", 150},    {"mars2-pro", 160}, {"photon", 155}, {"photons", 165},
        {"ld-002r", 160}, {"sl1", 150},       {"elfin", 145},  {"sonic-mini-4k", 130},
    };
    return heights;
}

}  // namespace

// The machine catalogue as the interface lists it: an array, one object per printer model.
nlohmann::ordered_json MachineCatalogue() {
    nlohmann::ordered_json formats = nlohmann::ordered_json::array();
    for (const auto& suffix : printfile::FormatSuffixes()) formats.push_back(suffix);
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& [name, entry] : printfile::Machines()) {
        const auto& size = entry.Machine.Size;
        nlohmann::ordered_json m;
        m["name"] = name;
        m["title"] = entry.Machine.Vendor.empty() ? entry.Machine.Model
                                                   : entry.Machine.Vendor + " " + entry.Machine.Model;
        m["extension"] = entry.Extension;
        m["resolution"] = {size.X, size.Y};
        // Pixel width in micrometres: 120 mm across 2400 pixels gives 120 * 1000 / 2400 = 50. An X
        // of zero gives 0.0 instead of a division by zero.
        m["pixel"] = size.X > 0 ? double(size.Xmm) * 1000.0 / size.X : 0.0;
        // A name missing from the table gets no "height" key at all; table keys must equal
        // registry names exactly.
        if (auto h = KnownHeights().find(name); h != KnownHeights().end()) m["height"] = h->second;
        // The same full suffix list goes into every machine, whatever its own extension.
        m["formats"] = formats;
        list.push_back(std::move(m));
    }
    return list;
}

void InstallMachineRoutes(Router::Group& api) {
    api.Get("/machines", [](Context& c) { c.JSON(MachineCatalogue()); });
}

}  // namespace stiltwork::web
