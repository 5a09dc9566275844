#pragma once
// The printer models the editor and the slice command offer: every machine of the print-file
// library's catalogue, with the build height its maker publishes, and the printers users added
// themselves (screen, pixel size, build height and print file format), kept in
// "db/machines.json" in the working directory. Pixels may be taller than wide: 12K panels have
// pixels of 19 x 24 µm, and every figure carries both sizes.
//
//   auto list = printers::MachineCatalogue();
//   auto own = printers::AddOwnMachine({.title = "Workshop LCD", .extension = ".goo", ...});
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "plate/configuration.hpp"

namespace stiltwork::printers {

inline constexpr const char* kOwnMachinesFile = "db/machines.json";

struct CatalogueMachine {
    std::string name;               // short name: "--printer NAME"; own printers' start with "own-"
    std::string title;              // vendor and model, or the user's name for the printer
    std::string extension;          // the print file it reads, with its dot
    int width = 0, height = 0;      // screen, pixels
    double pixelX = 0, pixelY = 0;  // µm
    double buildHeight = 0;         // mm; 0 when not known
    bool own = false;
};

// The catalogue's machines by name, then the own printers by name. An unreadable own-printer
// file lists none (it is logged).
std::vector<CatalogueMachine> MachineCatalogue();
std::optional<CatalogueMachine> FindMachine(const std::string& name);

// Checks the printer (a title, screen 1-16384 pixels each way, pixels 1-1000 µm, a build
// height of 1-1000 mm, a registered print file format), names it after its title and stores
// it, replacing an own printer of that name. Fails naming the field that is wrong.
CatalogueMachine AddOwnMachine(CatalogueMachine machine);
// Removes an own printer; the machines of the library's catalogue stay. The own printers left.
std::vector<CatalogueMachine> DeleteOwnMachine(const std::string& name);

// The machine configuration that slicing takes: screen, pixel sizes, and a Z drive of 2.5 µm
// pulses whose travel is the build height.
plate::Configuration ConfigurationOf(const CatalogueMachine& machine);

// The catalogue entry as the interface and the own-printer file hold it: "name", "title",
// "extension", "resolution" [w, h], "pixel" and "pixelY" (µm), "height" (mm, when known), "own".
nlohmann::ordered_json ToJson(const CatalogueMachine& machine);
CatalogueMachine MachineFromJson(const nlohmann::json& j);

}  // namespace stiltwork::printers
