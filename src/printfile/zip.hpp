#pragma once
// Zip archives of the archive-based print files. The reader works on a file held in memory;
// the writer streams entries into any output, so layers can be compressed in parallel and
// written one at a time.
#include "printfile/binary.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

struct zip;

namespace stiltwork::printfile {

class ZipReader {
  public:
    explicit ZipReader(Blob archive);
    ~ZipReader();
    ZipReader(const ZipReader&) = delete;
    ZipReader& operator=(const ZipReader&) = delete;

    bool Has(const std::string& name) const;
    // The entry's uncompressed bytes; nullopt when the archive has no such entry.
    std::optional<Bytes> Read(const std::string& name) const;
    std::vector<std::string> Names() const;

  private:
    Blob archive_;
    ::zip* zip_ = nullptr;
};

// One entry, deflated or stored, ready to be written; preparing it needs no lock.
struct ZipEntry {
    std::string name;
    Bytes compressed;  // the bytes as they go into the archive
    std::uint32_t crc = 0;
    std::uint64_t size = 0;
    std::uint16_t method = 8;  // 8 deflated, 0 stored
};

ZipEntry DeflateEntry(std::string name, std::span<const std::uint8_t> data);
// Stored as it is: for data compressed already (PNG pictures), which deflating again only
// makes slower to write and hardly smaller.
ZipEntry StoreEntry(std::string name, Bytes data);

class ZipWriter {
  public:
    explicit ZipWriter(std::ostream& out) : out_(out) {}
    void Add(const std::string& name, std::span<const std::uint8_t> data) { Write(DeflateEntry(name, data)); }
    void Add(const std::string& name, const std::string& text) {
        Add(name, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    }
    void Write(const ZipEntry& entry);
    // Writes the central directory; the archive is unreadable without it.
    void Close();

  private:
    struct Central {
        std::string name;
        std::uint32_t crc;
        std::uint32_t compressedSize;
        std::uint32_t size;
        std::uint32_t offset;
        std::uint16_t method;
    };
    void Put(const Bytes& bytes);

    std::ostream& out_;
    std::uint64_t written_ = 0;
    std::vector<Central> entries_;
    bool closed_ = false;
};

}  // namespace stiltwork::printfile
