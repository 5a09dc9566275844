#pragma once
// Read access to a zip archive held in memory, with a hard cap on how much any entry may
// inflate to: a small upload must not be able to claim gigabytes.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct zip;
struct zip_source;

namespace stiltwork::io {

class ZipBytes {
  public:
    // Throws Error when the bytes are not a zip archive. `bytes` must outlive the object.
    explicit ZipBytes(std::string_view bytes);
    ~ZipBytes();
    ZipBytes(const ZipBytes&) = delete;
    ZipBytes& operator=(const ZipBytes&) = delete;

    // Entry names in archive order.
    std::vector<std::string> Names() const;
    // The sum of the sizes the entries announce once inflated.
    std::uint64_t DeclaredSize() const;
    // The whole entry. Throws Error("open ...") when it cannot be opened and Error("read ...")
    // when it cannot be read or inflates past `limit` bytes.
    std::string Read(std::size_t index, std::uint64_t limit) const;

  private:
    zip* zip_ = nullptr;
};

// How far the model files of a package of `packedSize` bytes may inflate in all: generous for
// real models (text compresses about tenfold), far below what a crafted archive could claim.
std::uint64_t UnpackLimit(std::uint64_t packedSize);

}  // namespace stiltwork::io
