#include <malloc.h>

#include <fstream>
#include <string>

#include "core/log.hpp"
#include "web/routes.hpp"

namespace stiltwork::web {

namespace {

// A line "Name:   123 kB" of /proc/self/status, in bytes; 0 when absent.
std::uint64_t StatusBytes(std::string_view name) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.size() > name.size() && line.starts_with(name) && line[name.size()] == ':') {
            return std::stoull(line.substr(name.size() + 1)) * 1024;
        }
    }
    return 0;
}

// What the process holds: resident memory, and the allocator's heap split into blocks in use
// and free memory it keeps (separating live data from what freed work left behind).
nlohmann::ordered_json Memory() {
    const struct mallinfo2 heap = mallinfo2();
    return {{"resident", StatusBytes("VmRSS")}, {"residentAnonymous", StatusBytes("RssAnon")},
            {"heapInUse", heap.uordblks},       {"heapFree", heap.fordblks},
            {"heapReleasable", heap.keepcost},  {"ownMappings", heap.hblkhd},
            {"ownMappingCount", heap.hblks}};
}

}  // namespace

void InstallDiagnosticsRoutes(Router::Group& root) {
    root.Get("/log", [](Context& c) { c.Text(log::Display()); });
    root.Get("/debug/memory", [](Context& c) { c.JSON(Memory()); });
    root.Action("/debug/verbose", [](Context& c) {
        log::SetVerbose(true);
        c.res.set_redirect("/", 302);
    });
}

}  // namespace stiltwork::web
