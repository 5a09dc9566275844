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

namespace stiltwork::plate {

// Remembers dir (made by this process) as a plate directory. Directories outside the temporary
// directory are not remembered; the answer says whether dir was.
bool RegisterDirectory(const std::filesystem::path& dir);

// The canonical plate directory a client's path names, or nothing when it is not one that was
// registered (any spelling of it: "..", doubled slashes and links are resolved first).
std::optional<std::filesystem::path> ResolveDirectory(const std::string& requestPath);

// Forgets every registered directory (the temporary directory was emptied).
void ForgetDirectories();

}  // namespace stiltwork::plate
