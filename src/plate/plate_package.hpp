#pragma once
// The plate package: the zip of one plate directory, one deflated entry per file under its
// base name, earlier packages (".zip", ".vatrix") left out. It is streamed while it is built,
// so its size never shows in memory: into a download answer, into an upload to a printer host,
// or into a file.
//
//   auto zip = plate::OpenPackage(plate.Dir());
//   while (size_t n = zip->Read(buf, sizeof buf)) send(buf, n);
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "io/pipe_reader.hpp"

namespace stiltwork::plate {

inline constexpr const char* kPackageExtension = ".vatrix";
// The entry that marks a native plate package (the preview's height map).
inline constexpr const char* kNativeMarker = "3d.png.meta";

// The package of plateDir, readable while it is written; errors reach the reader. `consumed`
// counts the plate's file bytes as they go in (on the writing thread).
std::unique_ptr<io::PipeReader> OpenPackage(const std::string& plateDir,
                                            std::function<void(std::size_t)> consumed = {});
// The file name a package is uploaded under: the plate name followed by ".vatrix".
std::string PackageName(std::string_view plateName);
// Writes the package of plateDir to path through path + ".part.zip", renamed when complete, so a
// reader never sees half a package. Throws Error.
void WritePackage(const std::string& plateDir, const std::string& path);
// Whether the zip at path holds the native marker entry.
bool IsNativePackage(const std::string& path);

}  // namespace stiltwork::plate
