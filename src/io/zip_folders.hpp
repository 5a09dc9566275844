#pragma once
#include <cstddef>
#include <functional>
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
// `consumed`, when given, is told on the writing thread how many bytes of the files have gone
// into the archive after each piece: the package's own size is known only at its end, and the
// archive runs at most the pipe's small buffer ahead of its reader.
std::unique_ptr<PipeReader> ZipFoldersOnFly(std::vector<std::string> paths,
                                            std::function<void(std::size_t)> consumed = {});

}  // namespace stiltwork::io
