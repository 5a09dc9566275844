#include <string>

#include "printers/machine_catalogue.hpp"
#include "printfile/registry.hpp"
#include "web/routes.hpp"
#include "web/upload.hpp"

namespace stiltwork::web {

namespace {

// The machine catalogue as the interface lists it: an array, one object per printer model, the
// user's own printers last; each lists the formats a plate converts to.
nlohmann::ordered_json Formats() {
    nlohmann::ordered_json formats = nlohmann::ordered_json::array();
    for (const auto& suffix : printfile::FormatSuffixes()) formats.push_back(suffix);
    return formats;
}

nlohmann::ordered_json MachineCatalogue() {
    const nlohmann::ordered_json formats = Formats();
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& machine : printers::MachineCatalogue()) {
        nlohmann::ordered_json m = printers::ToJson(machine);
        m["formats"] = formats;
        list.push_back(std::move(m));
    }
    return list;
}

}  // namespace

void InstallMachineRoutes(Router::Group& api) {
    api.Get("/machines", [](Context& c) { c.JSON(MachineCatalogue()); });
    // The print file formats a plate converts to (the print-file library's registry): ".ctb", …
    api.Get("/formats", [](Context& c) { c.JSON(Formats()); });
    // A printer of the user's own: form file "machine", an entry as /machines lists them (its
    // name is made from its title). Answers the stored entry.
    api.Post("/machines/add", [](Context& c) {
        c.JSON(printers::ToJson(printers::AddOwnMachine(printers::MachineFromJson(AsJSONFile(c.req, "machine")))));
    });
    api.Post("/machines/delete/:name", [](Context& c) {
        printers::DeleteOwnMachine(c.Param("name"));
        c.JSON(MachineCatalogue());
    });
}

}  // namespace stiltwork::web
