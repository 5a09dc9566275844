#pragma once
// Small file helpers the slicing jobs share: sizes of plate files and copying them between plate
// directories.
#include <cstdint>
#include <string>
#include <utility>

namespace stiltwork::slicer {

// The size of the file in bytes; 0 when it cannot be opened or examined.
std::int64_t FileSize(const std::string& path);

// The size and true when the path can be examined; (0, false) otherwise.
std::pair<std::int64_t, bool> FileExists(const std::string& path);

// Copies src to dst (created or truncated, mode 0666 before the process mask). Errors: "error
// opening src file ...", "error creating dest ...", "error copy src to dest ...", "error closing
// dest file ...". Copying a file onto itself is refused before dst is truncated, so the content
// is never lost.
void CopyFile(const std::string& src, const std::string& dst);

}  // namespace stiltwork::slicer
