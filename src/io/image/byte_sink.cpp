/*
 * Gathers small writes in a buffer and passes them to the descriptor when room runs out. The
 * destructor neither flushes nor closes, so the owner must call Flush after the last Write.
 */
#include "io/image/byte_sink.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/error.hpp"

namespace stiltwork::io {

FileSink::FileSink(int fd, std::size_t capacity) : fd_(fd), buf_(capacity) {}

void FileSink::Write(const std::uint8_t* data, std::size_t size) {
    if (size <= buf_.size() - used_) {
        std::memcpy(buf_.data() + used_, data, size);
        used_ += size;
        return;
    }
    // Earlier bytes must reach the file before the new ones to keep their order.
    Flush();
    if (size >= buf_.size()) {
        WriteAll(data, size);
        return;
    }
    std::memcpy(buf_.data(), data, size);
    used_ = size;
}

void FileSink::Flush() {
    if (used_ == 0) return;
    WriteAll(buf_.data(), used_);
    used_ = 0;
}

void FileSink::WriteAll(const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd_, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            Fail("write: {}", std::strerror(errno));
        }
        // write may take only part of the data; the loop sends the rest.
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

}  // namespace stiltwork::io
