#pragma once
#include <memory>
#include <string>
#include <vector>

#include "io/pipe_reader.hpp"

namespace stiltwork::io {

// The zip archive of `paths`, readable while a background thread is still writing it (files
// deflated at level 1, copied 64 KiB at a time, so memory does not grow with the folder).
// One directory becomes a flat archive of its files under their base names; several paths
// become one folder per directory. Files ending in ".zip" or ".vatrix" (earlier packages) are
// left out. Never fails itself: the first error (a missing path, an unreadable file) reaches
// the reader after the bytes already produced.
std::unique_ptr<PipeReader> ZipFoldersOnFly(std::vector<std::string> paths);

}  // namespace stiltwork::io
