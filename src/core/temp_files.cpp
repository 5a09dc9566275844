/*
 * Locates the temporary directory and clears leftovers from it, picking files by name and age.
 * Each clean-up takes a finished listing of the directory first, then filters and removes. Removal
 * by prefix deletes whole trees and stops at the first failure; removal of stale files is limited
 * to this user's plain files and carries on after a failure. The preview clean-up is two passes of
 * the second kind, whose order matters.
 */
#include "core/temp_files.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "core/error.hpp"

namespace stiltwork::core {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDefaultPrefix = "lumo-";

bool StartsWith(const fs::path& name, std::string_view prefix) { return name.native().starts_with(prefix); }

// The entries directly in dir, in lexical order; empty when it cannot be read.
std::vector<fs::path> Entries(const fs::path& dir) {
    std::error_code ec;
    std::vector<fs::path> entries;
    // A read error ends the loop and the entries gathered so far are dropped, so a caller gets a
    // complete listing or none.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
    if (ec) return {};
    std::sort(entries.begin(), entries.end());
    return entries;
}

// A plain file (not a link) of this user, last changed before `before`.
bool OwnStaleFile(const fs::path& path, std::time_t before) {
    struct stat st {};
    // lstat examines a link itself, so a link to a plain file fails the S_ISREG test.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    return st.st_uid == ::geteuid() && st.st_mtime < before;
}

}  // namespace

fs::path TempDir() {
    const char* dir = std::getenv("TMPDIR");
    if (dir == nullptr || *dir == '\0') return "/tmp";
    return dir;
}

void RemoveTempFiles(std::string_view prefix, std::time_t before) { RemoveTempFiles(TempDir(), prefix, before); }

void RemoveTempFiles(const fs::path& root, std::string_view prefix, std::time_t before) {
    // Every name starts with the empty string, so without this an empty prefix would match the
    // whole directory.
    if (prefix.empty()) prefix = kDefaultPrefix;
    for (const auto& entry : Entries(root)) {
        if (!StartsWith(entry.filename(), prefix)) continue;
        struct stat st {};
        // An entry changed exactly at `before` stays. With kAnyTime the entry's time is not read
        // at all.
        if (before != kAnyTime && (::lstat(entry.c_str(), &st) != 0 || st.st_mtime >= before)) continue;
        std::error_code ec;
        // remove_all removes a symbolic link itself, never what it points to.
        fs::remove_all(entry, ec);
        if (ec) return;
    }
}

std::time_t ProcessStart() {
    static const std::time_t start = std::time(nullptr);
    return start;
}

int RemoveStaleFiles(const fs::path& dir, const std::function<bool(std::string_view name)>& ours, std::time_t before) {
    int removed = 0;
    for (const auto& entry : Entries(dir)) {
        if (!ours(entry.filename().native()) || !OwnStaleFile(entry, before)) continue;
        std::error_code ec;
        if (fs::remove(entry, ec)) ++removed;
    }
    return removed;
}

bool IsPartialFile(std::string_view name) { return name.ends_with(".tmp"); }

namespace {

// A partial file's name without its ".<random>.tmp" (core::CreateBeside) or ".tmp" ending.
std::string_view WithoutPartialEnd(std::string_view name) {
    if (!IsPartialFile(name)) return name;
    name.remove_suffix(4);
    auto dot = name.rfind('.');
    // 17 is the dot plus sixteen hex digits. "a3d.png.0123456789abcdef" has 24 characters with its
    // last dot at 7, so it becomes "a3d.png"; in "a3d.png.meta" the difference is 5 and the name
    // stays whole.
    if (dot != std::string_view::npos && name.size() - dot == 17 &&
        name.substr(dot + 1).find_first_not_of("0123456789abcdef") == std::string_view::npos) {
        name = name.substr(0, dot);
    }
    return name;
}

}  // namespace

bool IsPreviewFile(std::string_view name) {
    name = WithoutPartialEnd(name);
    for (std::string_view end : {"3d.png", "3d.png.meta"}) {
        if (name.ends_with(end)) return true;
    }
    return false;
}

// Pictures go in the first pass, while their height maps still exist to vouch for them. With the
// passes swapped, the maps would be gone and the old pictures would never match.
int RemoveStalePreviews(const fs::path& dir, std::time_t before) {
    // A picture counts as a preview only beside its height map: a lone "…3d.png" may be
    // anybody's.
    int removed = RemoveStaleFiles(
        dir,
        [&](std::string_view name) {
            if (name.ends_with(kPreviewSuffix)) {
                std::string meta = std::string(name) + ".meta";
                std::error_code ec;
                return fs::is_regular_file(fs::symlink_status(dir / meta, ec));
            }
            return false;
        },
        before);
    removed += RemoveStaleFiles(
        dir, [](std::string_view name) { return IsPreviewFile(name) && !name.ends_with(kPreviewSuffix); }, before);
    return removed;
}

bool IsPlainFileName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

fs::path PreviewPath(std::string_view id) {
    // "." and ".." need no test here, because the suffix turns them into ordinary names: ".."
    // gives "..3d.png".
    if (id.find('/') != std::string_view::npos || id.find('\0') != std::string_view::npos) {
        Fail("invalid task id: {}", id);
    }
    return TempDir() / (std::string(id) + std::string(kPreviewSuffix));
}

}  // namespace stiltwork::core
