#pragma once
// Reads a zip back with libzip, independently of the writer under test.
#include <zip.h>

#include <map>
#include <stdexcept>
#include <string>

#include "support/paths.hpp"

namespace stiltwork::testing {

// Entry name -> content, in the order libzip lists them (the keys are sorted by the map; use
// ZipNames for the order).
inline std::map<std::string, std::string> ZipEntries(const std::string& bytes) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    zip_t* zip = src ? zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &error) : nullptr;
    if (zip == nullptr) {
        if (src) zip_source_free(src);
        throw std::runtime_error("not a zip: " + std::string(zip_error_strerror(&error)));
    }
    std::map<std::string, std::string> out;
    for (zip_int64_t i = 0; i < zip_get_num_entries(zip, 0); ++i) {
        zip_stat_t st;
        zip_stat_index(zip, i, 0, &st);
        std::string content(st.size, '\0');
        zip_file_t* f = zip_fopen_index(zip, i, 0);
        if (f == nullptr || zip_fread(f, content.data(), st.size) != zip_int64_t(st.size))
            throw std::runtime_error(std::string("cannot read entry ") + st.name);
        zip_fclose(f);
        out[st.name] = content;
    }
    zip_close(zip);
    return out;
}

// Whether `unzip -t` accepts the archive.
inline bool UnzipAccepts(const std::filesystem::path& path) {
    std::string cmd = "unzip -tq '" + path.string() + "' >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

}  // namespace stiltwork::testing
