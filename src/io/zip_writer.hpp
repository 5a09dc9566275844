#pragma once
// A zip archive written front to back into a byte sink, entry after entry, so that archives of
// thousands of layer images never sit in memory: the sink sees 4096-byte blocks as they fill.
// Both the plate archive (Storage) and the streamed folder zip use it.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

struct archive;

namespace stiltwork::io {

struct ZipEntryHeader {
    std::string name;           // a directory's name ends in "/"
    std::int64_t size = 0;      // uncompressed size in bytes
    std::int64_t modified = 0;  // seconds since the epoch; 0 leaves the time unset
    std::uint32_t mode = 0644;  // permission bits
    bool directory = false;     // stored, no content
};

class ZipWriter {
  public:
    // Receives each block of the archive; returns false when the bytes could not be taken, with
    // the reason left where the owner of the sink can report it.
    using Sink = std::function<bool(const char* data, std::size_t size)>;

    // level < 0 keeps the zip writer's default DEFLATE level.
    ZipWriter(Sink sink, int level);
    ~ZipWriter();
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    // Starts an entry; files are deflated, directories stored. Throws Error.
    void Begin(const ZipEntryHeader& header);
    // Appends to the entry begun last. Throws Error.
    void Write(std::string_view bytes);
    // Writes the central directory and flushes the last block. Throws Error.
    void Close();

  private:
    [[noreturn]] void Failed(std::string_view context);
    // Hands a block to the sink, or drops it once the sink has failed or the writer is being
    // abandoned (see WriteBlock).
    static long WriteBlock(archive*, void* self, const void* data, std::size_t size);

    Sink sink_;
    archive* zip_ = nullptr;
    bool closed_ = false;
    bool sinkFailed_ = false;  // the sink refused a block: every later one is dropped
    bool discard_ = false;     // being destroyed unclosed: nothing more goes out
};

}  // namespace stiltwork::io
