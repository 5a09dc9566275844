#pragma once
// The system's temporary directory and the clean-up of what earlier runs left in it. Slicing
// output ("lumo-slicer…"), plate packages ("lumo-<time>") and the object store
// ("stiltwork-obj") all live there, so every subsystem asks TempDir() instead of reading
// TMPDIR itself.
#include <ctime>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <string_view>

namespace stiltwork::core {

// A `before` that every entry meets.
inline constexpr std::time_t kAnyTime = std::numeric_limits<std::time_t>::max();

// $TMPDIR, or "/tmp" when it is unset or empty.
std::filesystem::path TempDir();

// Removes every entry directly in the temporary directory whose name starts with the prefix
// ("lumo-" when empty), a directory with all it holds. Only the top level is looked at (other
// programs' folders there are none of our business) and symbolic links are never followed. The
// first failed removal ends the clean-up; nothing is reported. With `before`, only entries last
// changed before that time go: start-up cleans on a thread of its own while the server already
// answers, and must not take the plate folders its first requests have just made.
void RemoveTempFiles(std::string_view prefix, std::time_t before = kAnyTime);
// The same under an explicit root (start-up uses TempDir()).
void RemoveTempFiles(const std::filesystem::path& root, std::string_view prefix, std::time_t before = kAnyTime);

// When this process started (the first call fixes it; start-up calls it first).
std::time_t ProcessStart();

// Removes the plain files (never links, never other users' files) directly in dir whose names
// `ours` accepts and that were last changed before `before`. Returns how many went.
int RemoveStaleFiles(const std::filesystem::path& dir, const std::function<bool(std::string_view name)>& ours,
                     std::time_t before);
// Partial files that a write through a temporary name leaves when the process dies ("….tmp").
bool IsPartialFile(std::string_view name);
// Preview pictures ("<id>3d.png"), their height maps ("….meta") and their partial files.
bool IsPreviewFile(std::string_view name);
// Removes the previews in dir older than `before`: pictures that have their height map beside
// them, height maps, and the partial files of both.
int RemoveStalePreviews(const std::filesystem::path& dir, std::time_t before);

inline constexpr std::string_view kPreviewSuffix = "3d.png";

// Where the preview picture of a task is written: TempDir() + "/" + id + "3d.png". The id is
// chosen by the client, so one that could leave the temporary directory (a "/" or a NUL in it)
// is refused with an Error.
std::filesystem::path PreviewPath(std::string_view id);

// True when name can be used as one file name inside a folder: not empty, not "." or "..",
// and without "/" or NUL.
bool IsPlainFileName(std::string_view name);

}  // namespace stiltwork::core
