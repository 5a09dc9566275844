#include "io/contains_file.hpp"

#include <zip.h>

namespace stiltwork::io {

bool ContainsFile(const std::string& zipPath, const std::string& name) {
    int error = 0;
    zip_t* zip = zip_open(zipPath.c_str(), ZIP_RDONLY, &error);
    if (zip == nullptr) return false;
    // Raw names: the entry's bytes as stored, compared exactly and case-sensitively.
    bool found = zip_name_locate(zip, name.c_str(), ZIP_FL_ENC_RAW) >= 0;
    zip_discard(zip);
    return found;
}

}  // namespace stiltwork::io
