#pragma once
// The system's temporary directory and the clean-up of what earlier runs left in it. Slicing
// output ("lumo-slicer…"), plate packages ("lumo-<time>") and the object store
// ("stiltwork-obj") all live there, so every subsystem asks TempDir() instead of reading
// TMPDIR itself.
#include <filesystem>
#include <string>
#include <string_view>

namespace stiltwork::core {

// $TMPDIR, or "/tmp" when it is unset or empty.
std::filesystem::path TempDir();

// Walks the temporary directory recursively in lexical order and removes every entry whose
// name starts with the prefix ("lumo-" when empty); a matching directory goes with all it
// holds and is not descended into. Symbolic links are never followed. The first error (an
// unreadable directory, a failed removal) ends the walk; nothing is reported.
void RemoveTempFiles(std::string_view prefix);
// The same walk under an explicit root (start-up uses TempDir()).
void RemoveTempFiles(const std::filesystem::path& root, std::string_view prefix);

// Where the preview picture of a task is written: TempDir() + "/" + id + "3d.png". The id is
// chosen by the client, so one that could leave the temporary directory (a "/" or a NUL in it)
// is refused with an Error.
std::filesystem::path PreviewPath(std::string_view id);

// True when name can be used as one file name inside a folder: not empty, not "." or "..",
// and without "/" or NUL.
bool IsPlainFileName(std::string_view name);

}  // namespace stiltwork::core
