#pragma once
// Reading an uploaded package from disk entry by entry: each entry is copied to a file in
// 64 KiB pieces, so a package of any size is imported with flat memory.
#include <cstdint>
#include <string>
#include <vector>

struct zip;

namespace stiltwork::plate {

class ZipFile {
  public:
    // Throws Error("cannot open zip PATH: cause").
    explicit ZipFile(const std::string& path);
    ~ZipFile();
    ZipFile(const ZipFile&) = delete;
    ZipFile& operator=(const ZipFile&) = delete;

    // Entry names in archive order, as stored.
    const std::vector<std::string>& Names() const { return names_; }
    // Writes entry i to dest (parent folders made). Throws Error; a damaged entry (bad
    // checksum, truncated data) fails instead of leaving a short file that looks whole.
    void CopyTo(std::size_t i, const std::string& dest) const;

  private:
    zip* zip_ = nullptr;
    std::vector<std::string> names_;
};

// True when name can be written below a folder without leaving it: relative, no ".." step.
bool IsContainedEntryName(const std::string& name);

}  // namespace stiltwork::plate
