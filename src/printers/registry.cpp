#include "printers/registry.hpp"

#include <algorithm>
#include <filesystem>
#include <mutex>

#include "core/error.hpp"
#include "core/log.hpp"
#include "core/settings.hpp"
#include "net/own_endpoint.hpp"
#include "net/transfer.hpp"
#include "printers/discovery.hpp"

namespace stiltwork::printers {

namespace {

// The editor at its own address is no printer: probing it would register the editor itself.
void RefuseOwnEndpoint(const std::string& host) {
    if (net::IsOwnEndpoint(host)) Fail("{} is the address of this editor, not of a printer", host);
}

// Serialises every load-change-save of the registry file within the process.
std::recursive_mutex& RegistryLock() {
    static std::recursive_mutex lock;
    return lock;
}

std::vector<Printer> LoadFile(const char* path) {
    Printers doc;
    try {
        settings::Load(path, doc);
    } catch (const std::exception&) {
        // A missing or damaged list is an empty one.
    }
    return doc.printers;
}

// A registry change the disk refuses is the request's error: answering the list as if it had
// been kept would lose the printer at the next load.
void SaveRegistry(const std::vector<Printer>& list) {
    std::filesystem::create_directories("db");
    settings::SaveOrFail(kRegistryFile, Printers{list});
}

}  // namespace

void Merge(std::vector<Printer>& list, const std::vector<Printer>& incoming, bool protect) {
    for (Printer in : incoming) {
        auto stored = in.UUID.empty()
                          ? list.end()
                          : std::find_if(list.begin(), list.end(), [&](const Printer& p) { return p.UUID == in.UUID; });
        if (stored == list.end()) {
            list.push_back(std::move(in));
            continue;
        }
        if (protect && stored->Type == kKept && in.Type != kKept) continue;
        if (in.Type == kRefresh) in.Type = stored->Type;
        *stored = std::move(in);
    }
}

std::vector<Printer> LoadRegistry() {
    std::lock_guard g(RegistryLock());
    return LoadFile(kRegistryFile);
}

std::vector<Printer> PrinterAdd(const Printer& printer) {
    if (!printer.ip.empty()) RefuseOwnEndpoint(printer.ip + ":" + printer.port);
    std::lock_guard g(RegistryLock());
    auto list = LoadFile(kRegistryFile);
    Merge(list, {printer}, false);
    SaveRegistry(list);
    return list;
}

std::vector<Printer> DeletePrinter(const std::string& uuid) {
    std::lock_guard g(RegistryLock());
    auto list = LoadFile(kRegistryFile);
    std::erase_if(list, [&](const Printer& p) { return p.UUID == uuid; });
    SaveRegistry(list);
    return list;
}

Printer GetPrinter(const std::string& host, std::uint8_t type) {
    if (host.find(':') == std::string::npos) Fail("printer host {} has no port", host);
    RefuseOwnEndpoint(host);
    plate::Configuration config;
    net::GetJSON("http://" + host + "/json/db/machine.json", config);
    std::vector<plate::profile::Struct> profiles;
    try {
        net::GetJSON("http://" + host + "/json/db/profiles.json", profiles);
    } catch (const std::exception& e) {
        profiles.clear();
        log::Add("Discovery", log::Notice, "profiles of printer not read", host, e.what());
    }
    Printer p = MakePrinter(host, config, profiles, type);
    PrinterAdd(p);
    if (type == kRefresh) p.Type = type;
    return p;
}

Printer PrinterDetails(const std::string& uuid, const std::string& host, std::uint8_t type) {
    // Refused whatever printer the UUID names, not answered as that printer gone offline.
    RefuseOwnEndpoint(host);
    if (!uuid.empty()) {
        auto list = LoadRegistry();
        auto stored = std::find_if(list.begin(), list.end(), [&](const Printer& p) { return p.UUID == uuid; });
        if (stored != list.end()) {
            if (stored->ip.empty()) return *stored;
            try {
                Printer fresh = GetPrinter(host, kRefresh);
                if (fresh.UUID == uuid) return GetPrinter(host, type);
            } catch (const std::exception&) {
                // An unreachable host keeps its last record.
            }
            stored->Online = false;
            return *stored;
        }
    }
    return GetPrinter(host, type);
}

std::vector<Printer> PrinterList() {
    {
        std::lock_guard g(RegistryLock());
        std::filesystem::create_directories("db");
        std::filesystem::permissions("db", std::filesystem::perms(0755));
        auto list = LoadFile(kRegistryFile);
        Merge(list, LoadFile(kPredefinedFile), true);
        // Listing only keeps the predefined records it merged: a refused write loses nothing
        // the user gave, and the list is still answered.
        std::filesystem::create_directories("db");
        settings::Save(kRegistryFile, Printers{list});
    }
    // Probing happens outside the lock: a slow host must not hold up other registry changes.
    std::vector<std::string> silent;
    if (auto hosts = DiscoverHosts()) {
        for (const auto& host : *hosts) {
            try {
                GetPrinter(host, kDiscovered);
            } catch (const std::exception& e) {
                log::Add("Discovery", log::Info, "host is not a printer", host, e.what());
                silent.push_back(host);
            }
        }
    }
    // A printer whose address was just asked and did not answer is shown offline; its stored
    // record keeps its last state, as after a details request.
    auto list = LoadRegistry();
    for (auto& p : list)
        if (std::find(silent.begin(), silent.end(), p.ip + ":" + p.port) != silent.end()) p.Online = false;
    return list;
}

}  // namespace stiltwork::printers
