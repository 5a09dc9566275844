/*
 * Streams a plate directory as a zip and can store that stream as a file. WritePackage reads from
 * the same pipe that OpenPackage hands to other callers, one chunk at a time, and shows the result
 * under its final name only when it is complete.
 */
#include "plate/plate_package.hpp"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "core/error.hpp"
#include "io/contains_file.hpp"
#include "io/zip_folders.hpp"

namespace stiltwork::plate {

namespace {

constexpr std::size_t kChunk = 64 * 1024;

}  // namespace

std::unique_ptr<io::PipeReader> OpenPackage(const std::string& plateDir, std::function<void(std::size_t)> consumed) {
    return io::ZipFoldersOnFly({plateDir}, std::move(consumed));
}

std::string PackageName(std::string_view plateName) { return std::string(plateName) + kPackageExtension; }

void WritePackage(const std::string& plateDir, const std::string& path) {
    // Ends in ".zip" so that a package written inside its own plate directory leaves itself out.
    const std::string partial = path + ".part.zip";
    try {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        if (!out) Fail("cannot create {}: {}", partial, std::strerror(errno));
        auto zip = OpenPackage(plateDir);
        std::vector<char> buffer(kChunk);
        while (std::size_t n = zip->Read(buffer.data(), buffer.size()))
            out.write(buffer.data(), static_cast<std::streamsize>(n));
        // Closed before the test, so that a failed flush of the last bytes is noticed before the
        // rename.
        out.close();
        if (!out) Fail("cannot write {}", partial);
        // Both names lie in the same directory, so this is a plain rename and not a copy between
        // file systems.
        std::filesystem::rename(partial, path);
    } catch (const std::exception& e) {
        std::error_code ec;
        std::filesystem::remove(partial, ec);
        Fail("plate package failed: {}", e.what());
    }
}

bool IsNativePackage(const std::string& path) { return io::ContainsFile(path, kNativeMarker); }

}  // namespace stiltwork::plate
