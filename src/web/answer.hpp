#pragma once
// Answers shared by the handlers: a mesh as a raw packed mesh ("application/binary", streamed
// in pieces from the reader) and a file from disk.
#include <filesystem>

#include "geometry/packed_reader.hpp"
#include "web/router.hpp"

namespace stiltwork::web {

inline constexpr const char* kBinary = "application/binary";

void MeshAnswer(Context& c, geometry::PackedReader reader);

// Serves a regular file with a content type by its extension; 404 {"message": "Not Found"}
// when there is none, or when it is not a plain file. Unless followLinks is set (a file the
// user chose on the desktop), a path whose last step is a symbolic link is not served either.
void FileAnswer(Context& c, const std::filesystem::path& path, bool followLinks = false);

}  // namespace stiltwork::web
