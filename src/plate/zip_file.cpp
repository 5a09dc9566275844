/*
 * Opens a zip archive read-only through libzip, records its entry names and streams single entries
 * to disk. An index into Names is also the entry index CopyTo expects. IsContainedEntryName is a
 * separate check that CopyTo does not make itself.
 */
#include "plate/zip_file.hpp"

#include <zip.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "core/error.hpp"

namespace stiltwork::plate {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kCopyBuffer = 64 * 1024;

}  // namespace

ZipFile::ZipFile(const std::string& path) {
    int code = 0;
    zip_ = zip_open(path.c_str(), ZIP_RDONLY, &code);
    if (zip_ == nullptr) {
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        std::string cause = zip_error_strerror(&error);
        zip_error_fini(&error);
        Fail("cannot open zip {}: {}", path, cause);
    }
    zip_int64_t n = zip_get_num_entries(zip_, 0);
    for (zip_int64_t i = 0; i < n; ++i) {
        const char* name = zip_get_name(zip_, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
        // An unreadable name still takes a slot, so that later names keep their archive index.
        names_.emplace_back(name ? name : "");
    }
}

ZipFile::~ZipFile() {
    // Nothing was modified, so the archive is discarded rather than written back by zip_close.
    if (zip_) zip_discard(zip_);
}

void ZipFile::CopyTo(std::size_t i, const std::string& dest) const {
    zip_file_t* in = zip_fopen_index(zip_, i, 0);
    if (in == nullptr) Fail("cannot open {}: {}", names_.at(i), zip_strerror(zip_));
    std::error_code ec;
    fs::path target(dest);
    // An error here is not reported on its own; a missing folder shows up when the file fails to
    // open.
    if (target.has_parent_path()) fs::create_directories(target.parent_path(), ec);
    std::ofstream out(dest, std::ios::binary | std::ios::trunc);
    if (!out) {
        zip_fclose(in);
        Fail("cannot create {}: {}", dest, std::strerror(errno));
    }
    std::vector<char> buffer(kCopyBuffer);
    for (;;) {
        zip_int64_t n = zip_fread(in, buffer.data(), buffer.size());
        if (n < 0) {
            std::string cause = zip_file_strerror(in);
            zip_fclose(in);
            Fail("cannot read {}: {}", names_.at(i), cause);
        }
        if (n == 0) break;
        out.write(buffer.data(), n);
    }
    zip_fclose(in);
    // Closing flushes the last buffered bytes, so the stream is tested afterwards to catch a full
    // disk.
    out.close();
    if (!out) Fail("cannot write {}", dest);
}

bool IsContainedEntryName(const std::string& name) {
    if (name.empty() || name.front() == '/' || name.find('\0') != std::string::npos) return false;
    for (const auto& part : fs::path(name)) {
        // Whole path steps are compared: "a..b" passes, while "a/../b" is refused even though it
        // would stay inside.
        if (part == "..") return false;
    }
    return true;
}

}  // namespace stiltwork::plate
