#pragma once
// Little-endian fixed records of the binary print files. Records are plain structs of 32-bit
// and 16-bit fields with no padding, so on this little-endian platform a record's bytes are
// its memory image. Every read is checked against the file's bounds.
#include "core/error.hpp"

#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

namespace stiltwork::printfile {

static_assert(std::endian::native == std::endian::little, "records are stored little-endian");

using Bytes = std::vector<std::uint8_t>;
// A whole input file, shared by a decoded print and the layers it keeps undecoded.
using Blob = std::shared_ptr<const Bytes>;

// The bytes [offset, offset + length) of data; fails when they are not all inside it.
inline std::span<const std::uint8_t> SliceOf(std::span<const std::uint8_t> data, std::uint64_t offset,
                                             std::uint64_t length, const char* what) {
    if (offset > data.size() || length > data.size() - offset) {
        Fail("{}: {} bytes at offset {} are outside the file of {} bytes", what, length, offset, data.size());
    }
    return data.subspan(static_cast<size_t>(offset), static_cast<size_t>(length));
}

template <class T>
T ReadRecord(std::span<const std::uint8_t> data, std::uint64_t offset, const char* what) {
    static_assert(std::is_trivially_copyable_v<T>);
    auto bytes = SliceOf(data, offset, sizeof(T), what);
    T record;
    std::memcpy(&record, bytes.data(), sizeof(T));
    return record;
}

// An output file assembled in memory: pieces placed at absolute offsets, gaps zero-filled.
class FileImage {
  public:
    void Place(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
        if (bytes.empty()) return;
        if (offset + bytes.size() > UINT32_MAX) Fail("file grows beyond 4 GiB");
        if (bytes_.size() < offset + bytes.size()) bytes_.resize(offset + bytes.size(), 0);
        std::memcpy(bytes_.data() + offset, bytes.data(), bytes.size());
    }
    template <class T>
    void PlaceRecord(std::uint64_t offset, const T& record) {
        static_assert(std::is_trivially_copyable_v<T>);
        Place(offset, std::span(reinterpret_cast<const std::uint8_t*>(&record), sizeof(T)));
    }
    const Bytes& bytes() const { return bytes_; }
    size_t size() const { return bytes_.size(); }

  private:
    Bytes bytes_;
};

inline std::uint32_t Align4(std::uint64_t offset) {
    return static_cast<std::uint32_t>((offset + 3) & ~std::uint64_t{3});
}

// Checks that a record type has exactly the size its file layout gives it.
#define STILTWORK_RECORD_SIZE(T, n) static_assert(sizeof(T) == (n), #T " must be " #n " bytes")

}  // namespace stiltwork::printfile
