#include "core/temp_files.hpp"

#include <algorithm>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "core/error.hpp"

namespace stiltwork::core {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDefaultPrefix = "lumo-";

bool StartsWith(const fs::path& name, std::string_view prefix) {
    return name.native().starts_with(prefix);
}

// Returns false when the walk has to stop.
bool Walk(const fs::path& dir, std::string_view prefix) {
    std::error_code ec;
    std::vector<fs::path> entries;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        entries.push_back(it->path());
    }
    if (ec) return false;
    std::sort(entries.begin(), entries.end());
    for (const auto& entry : entries) {
        if (StartsWith(entry.filename(), prefix)) {
            // remove_all removes a symbolic link itself, never what it points to.
            fs::remove_all(entry, ec);
            if (ec) return false;
            continue;
        }
        auto status = fs::symlink_status(entry, ec);
        if (ec) return false;
        if (fs::is_directory(status) && !Walk(entry, prefix)) return false;
    }
    return true;
}

}  // namespace

fs::path TempDir() {
    const char* dir = std::getenv("TMPDIR");
    if (dir == nullptr || *dir == '\0') return "/tmp";
    return dir;
}

void RemoveTempFiles(std::string_view prefix) { RemoveTempFiles(TempDir(), prefix); }

void RemoveTempFiles(const fs::path& root, std::string_view prefix) {
    if (prefix.empty()) prefix = kDefaultPrefix;
    Walk(root, prefix);
}

bool IsPlainFileName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

fs::path PreviewPath(std::string_view id) {
    if (id.find('/') != std::string_view::npos || id.find('\0') != std::string_view::npos) {
        Fail("invalid task id: {}", id);
    }
    return TempDir() / (std::string(id) + "3d.png");
}

}  // namespace stiltwork::core
