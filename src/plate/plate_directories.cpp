/*
 * Keeps the list of plate folders inside the temp directory, decides which of them a request path
 * may name, and deletes the oldest when too many have ended. A folder enters through
 * RegisterDirectory and then goes to FinishDirectory, which keeps it listed, or to
 * DiscardDirectory, which unlists it and leaves its plate records. Paths are compared in canonical
 * form. One mutex guards the three collections, and files are deleted after it is released.
 */
#include "plate/plate_directories.hpp"

#include "core/temp_files.hpp"

#include <algorithm>
#include <deque>
#include <mutex>
#include <set>
#include <system_error>

namespace stiltwork::plate {

namespace {

std::mutex registryMu;
std::set<std::filesystem::path>& Registry() {
    static std::set<std::filesystem::path> dirs;
    return dirs;
}
// The finished plates of Registry(), oldest first.
std::deque<std::filesystem::path>& Finished() {
    static std::deque<std::filesystem::path> dirs;
    return dirs;
}
// The folders of failed jobs (no longer in Registry()), oldest first.
std::deque<std::filesystem::path>& Failed() {
    static std::deque<std::filesystem::path> dirs;
    return dirs;
}

bool IsPlateRecord(const std::filesystem::path& name) {
    const std::string n = name.filename().string();
    return n.starts_with("plate") && n.ends_with(".json");
}

void Remove(const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);  // links inside are removed, never followed
}

// The canonical form of an existing path; nothing when it cannot be resolved.
std::optional<std::filesystem::path> Canonical(const std::filesystem::path& p) {
    std::error_code ec;
    auto c = std::filesystem::canonical(p, ec);
    if (ec) return std::nullopt;
    return c;
}

// Compares whole path components, so /tmp/ab is not inside /tmp/a as a text prefix test would say.
bool Inside(const std::filesystem::path& root, const std::filesystem::path& p) {
    auto r = root.begin(), q = p.begin();
    for (; r != root.end(); ++r, ++q)
        if (q == p.end() || *r != *q) return false;
    return q != p.end();  // strictly below the root
}

}  // namespace

bool RegisterDirectory(const std::filesystem::path& dir) {
    auto c = Canonical(dir);
    auto tmp = Canonical(core::TempDir());
    // Both paths have their links resolved, so a link in the temp directory that leads elsewhere
    // is refused.
    if (!c || !tmp || !Inside(*tmp, *c) || !std::filesystem::is_directory(*c)) return false;
    std::lock_guard g(registryMu);
    Registry().insert(*c);
    return true;
}

std::optional<std::filesystem::path> ResolveDirectory(const std::string& requestPath) {
    // The system would end the path at a NUL and resolve something other than the full text.
    if (requestPath.empty() || requestPath.find('\0') != std::string::npos) return std::nullopt;
    auto c = Canonical(requestPath);
    if (!c) return std::nullopt;
    std::lock_guard g(registryMu);
    // Needs an exact match: a folder below a registered one is refused.
    if (Registry().count(*c) == 0) return std::nullopt;
    return c;
}

// Clears the lists only; the folders stay on disk.
void ForgetDirectories() {
    std::lock_guard g(registryMu);
    Registry().clear();
    Finished().clear();
    Failed().clear();
}

void FinishDirectory(const std::filesystem::path& dir) {
    auto c = Canonical(dir);
    if (!c) return;
    std::vector<std::filesystem::path> old;
    {
        std::lock_guard g(registryMu);
        if (Registry().count(*c) == 0) return;
        auto& finished = Finished();
        // Finishing a plate again makes it the newest instead of listing it twice.
        std::erase(finished, *c);
        finished.push_back(*c);
        while (finished.size() > kKeptPlates) {
            old.push_back(finished.front());
            Registry().erase(finished.front());
            finished.pop_front();
        }
    }
    // Forgotten first, so no request reaches a folder while it goes.
    for (const auto& d : old) Remove(d);
}

void DiscardDirectory(const std::filesystem::path& dir) {
    auto c = Canonical(dir);
    if (!c) return;
    std::vector<std::filesystem::path> old;
    {
        std::lock_guard g(registryMu);
        // Only a registered folder goes on, so repeating the call does nothing.
        if (Registry().erase(*c) == 0) return;
        std::erase(Finished(), *c);
        auto& failed = Failed();
        failed.push_back(*c);
        while (failed.size() > kKeptPlates) {
            old.push_back(failed.front());
            failed.pop_front();
        }
    }
    for (const auto& d : old) Remove(d);
    std::error_code ec;
    for (std::filesystem::directory_iterator it(*c, ec), end; !ec && it != end; it.increment(ec)) {
        // Keeps regular files such as plate.json or plate_2.json; a folder with such a name is
        // removed.
        if (IsPlateRecord(it->path()) && it->is_regular_file()) continue;
        std::error_code rm;
        std::filesystem::remove_all(it->path(), rm);
    }
}

std::vector<std::filesystem::path> Directories() {
    std::lock_guard g(registryMu);
    std::vector<std::filesystem::path> out(Finished().begin(), Finished().end());
    // The plates not yet finished follow, in path order.
    for (const auto& d : Registry())
        if (std::find(Finished().begin(), Finished().end(), d) == Finished().end()) out.push_back(d);
    return out;
}

}  // namespace stiltwork::plate
