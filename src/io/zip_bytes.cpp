/*
 * Opens a zip archive from memory through libzip, lists its entries and inflates them one at a
 * time. The index of a name in Names is the index Read expects. DeclaredSize adds up what the
 * archive claims, while Read counts the bytes that really come out.
 */
#include "io/zip_bytes.hpp"

#include <zip.h>

#include <algorithm>

#include "core/error.hpp"

namespace stiltwork::io {

// A package of 1 MiB gets 64 + 64 = 128 MiB; from 127 MiB upwards the 8 GiB ceiling applies.
std::uint64_t UnpackLimit(std::uint64_t packedSize) {
    constexpr std::uint64_t kBase = 64ull << 20;
    constexpr std::uint64_t kRatio = 64;
    constexpr std::uint64_t kCeiling = 8ull << 30;
    return std::min(kCeiling, kBase + kRatio * packedSize);
}

ZipBytes::ZipBytes(std::string_view bytes) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (source != nullptr) {
        zip_ = zip_open_from_source(source, ZIP_RDONLY, &error);
        // libzip takes over the source only when the open succeeds, so after a failure it must be
        // freed here.
        if (zip_ == nullptr) zip_source_free(source);
    }
    if (zip_ == nullptr) {
        // Copied first, because zip_error_fini may free the text.
        std::string cause = zip_error_strerror(&error);
        zip_error_fini(&error);
        Fail("zip: {}", cause);
    }
    zip_error_fini(&error);
}

ZipBytes::~ZipBytes() {
    if (zip_ != nullptr) zip_discard(zip_);
}

std::vector<std::string> ZipBytes::Names() const {
    std::vector<std::string> names;
    zip_int64_t n = zip_get_num_entries(zip_, 0);
    for (zip_int64_t i = 0; i < n; ++i) {
        const char* name = zip_get_name(zip_, zip_uint64_t(i), ZIP_FL_ENC_RAW);
        // A missing name still takes a slot, which keeps positions equal to entry indices.
        names.push_back(name != nullptr ? name : "");
    }
    return names;
}

std::uint64_t ZipBytes::DeclaredSize() const {
    std::uint64_t total = 0;
    zip_int64_t n = zip_get_num_entries(zip_, 0);
    for (zip_int64_t i = 0; i < n; ++i) {
        zip_stat_t st;
        if (zip_stat_index(zip_, zip_uint64_t(i), 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE)) total += st.size;
    }
    return total;
}

std::string ZipBytes::Read(std::size_t index, std::uint64_t limit) const {
    zip_file_t* file = zip_fopen_index(zip_, index, 0);
    if (file == nullptr) Fail("open: {}", zip_strerror(zip_));
    std::string out;
    char chunk[64 * 1024];
    for (;;) {
        zip_int64_t n = zip_fread(file, chunk, sizeof chunk);
        if (n < 0) {
            std::string cause = zip_error_strerror(zip_file_get_error(file));
            zip_fclose(file);
            Fail("read: {}", cause);
        }
        if (n == 0) break;
        // Tested before appending, so the result never exceeds the limit; an entry of exactly that
        // size passes.
        if (out.size() + std::uint64_t(n) > limit) {
            zip_fclose(file);
            Fail("read: entry inflates past {} bytes", limit);
        }
        out.append(chunk, std::size_t(n));
    }
    if (zip_fclose(file) != 0) Fail("read: {}", zip_strerror(zip_));
    return out;
}

}  // namespace stiltwork::io
