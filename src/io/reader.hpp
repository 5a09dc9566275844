#pragma once
// The buffered byte reader behind every model reader. Its buffer is always 4096 bytes: the STL
// kind detection looks at exactly one buffer's worth of bytes, so the size is part of how files
// are read, not a tuning knob.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace stiltwork::io {

class Storage;

// Where the bytes come from: an open file or bytes already in memory (uploads).
class ByteSource {
  public:
    virtual ~ByteSource() = default;
    // Up to size bytes; 0 at the end. Sets failed() and returns 0 on a read error.
    virtual std::size_t ReadSome(char* dst, std::size_t size) = 0;
    bool failed() const { return !error_.empty(); }
    const std::string& error() const { return error_; }

  protected:
    std::string error_;
};

// Reads `bytes` without copying them; they must outlive the source.
std::unique_ptr<ByteSource> MemorySource(std::string_view bytes);

class BufferedReader {
  public:
    static constexpr std::size_t kBufferSize = 4096;

    explicit BufferedReader(std::unique_ptr<ByteSource> source);

    // Reads until `size` bytes are in or the source ends; returns how many came.
    std::size_t ReadFull(char* dst, std::size_t size);
    // The next bytes without consuming them: at most `size` and never more than the buffer.
    std::string_view Peek(std::size_t size);
    // Drops up to `size` bytes; returns how many were dropped.
    std::size_t Discard(std::size_t size);
    // The next line without its line feed. False at the end of the source or on a read error;
    // a last line without a line feed is then dropped.
    bool ReadLine(std::string& line);

    bool failed() const { return source_->failed(); }
    const std::string& error() const { return source_->error(); }

  private:
    // Moves what is left to the front and reads once more; false when nothing new came.
    bool Fill();

    std::unique_ptr<ByteSource> source_;
    std::vector<char> buffer_ = std::vector<char>(kBufferSize);
    std::size_t start_ = 0;  // first unread byte
    std::size_t end_ = 0;    // one past the last buffered byte
    bool eof_ = false;
};

// The source of a model read: the path (empty for uploads), its size (0 or less when unknown)
// and the buffered reader over it. DFile and KillKey serve the slicing options that embed a
// Reader; the model readers do not use them.
struct Reader {
    std::string File;
    std::int64_t FileSize = 0;
    std::shared_ptr<BufferedReader> R;
    Storage* DFile = nullptr;
    bool KillKey = false;

    const std::string& FilePath() const { return File; }
};

// Opens path read-only and stats it. Errors: "error opening file for reader ...",
// "error reading file stat on reader ...". The file closes when the last copy of R goes.
Reader FileReader(const std::string& path);

// A Reader over bytes in memory (an upload); the bytes must outlive it.
Reader BytesReader(std::string_view bytes, std::string file = "");

}  // namespace stiltwork::io
