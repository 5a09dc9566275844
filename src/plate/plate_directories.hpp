#pragma once
// The plate directories this process made. Routes that take a plate directory from a client
// (layer preview, download, convert, send) resolve it here, so a client can only reach the
// directories our slice jobs created under the temporary directory, never any other path.
//
//   plate::RegisterDirectory(options->OutputPath);           // by the job that made it
//   if (auto dir = plate::ResolveDirectory(c.Param("path"))) FileAnswer(c, *dir / "12.png");
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace stiltwork::plate {

// Remembers dir (made by this process) as a plate directory. Directories outside the temporary
// directory are not remembered; the answer says whether dir was.
bool RegisterDirectory(const std::filesystem::path& dir);

// The canonical plate directory a client's path names, or nothing when it is not one that was
// registered (any spelling of it: "..", doubled slashes and links are resolved first).
std::optional<std::filesystem::path> ResolveDirectory(const std::string& requestPath);

// Forgets every registered directory (the temporary directory was emptied).
void ForgetDirectories();

// How many finished plates stay on disk: the interface shows the plate it sliced last and
// keeps the ones before it within reach (layer viewer, download, conversion) while several
// clients slice side by side (as many jobs as connections the server serves at once, less a
// few for progress polls); older ones go.
inline constexpr std::size_t kKeptPlates = 24;

// The plate in dir is complete. It becomes the newest of the finished plates, and the oldest
// finished plates beyond kKeptPlates are removed from disk and forgotten. Plates of jobs still
// running are never touched.
void FinishDirectory(const std::filesystem::path& dir);

// A registered directory whose job failed or was cancelled is forgotten, so nobody views,
// downloads or converts half a plate, and everything in it but its plate records
// ("plate….json", which say it failed) is removed; the folders of the last kKeptPlates failed
// jobs stay with their records, older ones go whole. Directories that were never registered
// (a folder the caller chose outside the temporary directory) are left alone.
void DiscardDirectory(const std::filesystem::path& dir);

// The registered directories, oldest finished first, then those still being written.
std::vector<std::filesystem::path> Directories();

}  // namespace stiltwork::plate
