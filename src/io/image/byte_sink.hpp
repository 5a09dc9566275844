#pragma once
// Where encoded pictures go: a string in memory or a file through a small write buffer.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace stiltwork::io {

class ByteSink {
  public:
    virtual ~ByteSink() = default;
    virtual void Write(const std::uint8_t* data, std::size_t size) = 0;
    void Write(const std::vector<std::uint8_t>& bytes) { Write(bytes.data(), bytes.size()); }
};

class StringSink : public ByteSink {
  public:
    void Write(const std::uint8_t* data, std::size_t size) override {
        out.append(reinterpret_cast<const char*>(data), size);
    }
    using ByteSink::Write;
    std::string out;
};

// Writes to an open file descriptor through a buffer of `capacity` bytes; writes larger than
// the free room go straight to the file once the buffer is drained. Throws Error on a failed
// write, with the system's message.
class FileSink : public ByteSink {
  public:
    explicit FileSink(int fd, std::size_t capacity = 4096);
    void Write(const std::uint8_t* data, std::size_t size) override;
    using ByteSink::Write;
    void Flush();

  private:
    void WriteAll(const std::uint8_t* data, std::size_t size);

    int fd_;
    std::vector<std::uint8_t> buf_;
    std::size_t used_ = 0;
};

}  // namespace stiltwork::io
