#pragma once
#include <string>

namespace stiltwork::io {

// Whether the zip file at zipPath holds an entry named exactly `name`. An unreadable or
// malformed file holds nothing.
bool ContainsFile(const std::string& zipPath, const std::string& name);

}  // namespace stiltwork::io
