/*
 * Feeds parsers bytes from a file descriptor or from memory through one fixed buffer. Unread bytes
 * lie between start_ and end_; reads consume from the front, and Fill asks the source for more
 * when they run out. Reader copies share one BufferedReader, so they also share its position.
 */
#include "io/reader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/error.hpp"

namespace stiltwork::io {

namespace {

class FileSource : public ByteSource {
  public:
    FileSource(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    ~FileSource() override { ::close(fd_); }

    // An interrupted read is retried. A real error returns 0 just like the end of the file, and
    // only error_ tells the two apart.
    std::size_t ReadSome(char* dst, std::size_t size) override {
        for (;;) {
            ssize_t n = ::read(fd_, dst, size);
            if (n >= 0) return static_cast<std::size_t>(n);
            if (errno == EINTR) continue;
            error_ = fmt::format("read {}: {}", path_, std::strerror(errno));
            return 0;
        }
    }

  private:
    int fd_;
    std::string path_;
};

class BytesSource : public ByteSource {
  public:
    explicit BytesSource(std::string_view bytes) : bytes_(bytes) {}

    std::size_t ReadSome(char* dst, std::size_t size) override {
        std::size_t n = std::min(size, bytes_.size());
        std::memcpy(dst, bytes_.data(), n);
        bytes_.remove_prefix(n);
        return n;
    }

  private:
    std::string_view bytes_;
};

}  // namespace

std::unique_ptr<ByteSource> MemorySource(std::string_view bytes) { return std::make_unique<BytesSource>(bytes); }

BufferedReader::BufferedReader(std::unique_ptr<ByteSource> source) : source_(std::move(source)) {}

// With start_ at 4000 and end_ at 4096, the 96 unread bytes move to the front and up to 4000 new
// ones follow. A buffer full of unread bytes also gives false, without setting eof_.
bool BufferedReader::Fill() {
    if (eof_) return false;
    if (start_ > 0) {
        std::memmove(buffer_.data(), buffer_.data() + start_, end_ - start_);
        end_ -= start_;
        start_ = 0;
    }
    if (end_ == buffer_.size()) return false;
    std::size_t n = source_->ReadSome(buffer_.data() + end_, buffer_.size() - end_);
    if (n == 0) {
        eof_ = true;
        return false;
    }
    end_ += n;
    return true;
}

std::size_t BufferedReader::ReadFull(char* dst, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        if (start_ < end_) {
            std::size_t n = std::min(size - done, end_ - start_);
            std::memcpy(dst + done, buffer_.data() + start_, n);
            start_ += n;
            done += n;
            continue;
        }
        if (eof_) break;
        // The buffer is empty here, so bypassing it keeps the bytes in order.
        if (size - done >= buffer_.size()) {
            // Large reads go straight to the destination instead of through the buffer.
            std::size_t n = source_->ReadSome(dst + done, size - done);
            if (n == 0) eof_ = true;
            done += n;
        } else {
            // The result can be ignored: with an empty buffer Fill fails only by setting eof_,
            // which ends the loop on the next pass.
            Fill();
        }
    }
    return done;
}

// The view points into the buffer, so a later call that refills it overwrites or moves these
// bytes.
std::string_view BufferedReader::Peek(std::size_t size) {
    size = std::min(size, buffer_.size());
    while (end_ - start_ < size && Fill()) {
    }
    return std::string_view(buffer_.data() + start_, std::min(size, end_ - start_));
}

std::size_t BufferedReader::Discard(std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        if (start_ == end_ && !Fill()) break;
        std::size_t n = std::min(size - done, end_ - start_);
        start_ += n;
        done += n;
    }
    return done;
}

bool BufferedReader::ReadLine(std::string& line) {
    line.clear();
    for (;;) {
        const char* begin = buffer_.data() + start_;
        const char* feed = static_cast<const char*>(std::memchr(begin, '\n', end_ - start_));
        if (feed != nullptr) {
            line.append(begin, feed);
            start_ += static_cast<std::size_t>(feed - begin) + 1;
            return true;
        }
        line.append(begin, end_ - start_);
        // Marking the piece as consumed frees the whole buffer for Fill, so a line may be longer
        // than 4096 bytes.
        start_ = end_;
        // On false, line still holds any unterminated tail, which a caller can use.
        if (!Fill()) return false;
    }
}

Reader FileReader(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) Fail("error opening file for reader open {}: {}", path, std::strerror(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        // Saved first because close may change errno.
        int err = errno;
        ::close(fd);
        Fail("error reading file stat on reader stat {}: {}", path, std::strerror(err));
    }
    Reader reader;
    reader.File = path;
    // A pipe or device has no meaningful size and gets 0, meaning unknown.
    reader.FileSize = S_ISREG(st.st_mode) ? static_cast<std::int64_t>(st.st_size) : 0;
    reader.R = std::make_shared<BufferedReader>(std::make_unique<FileSource>(fd, path));
    return reader;
}

Reader BytesReader(std::string_view bytes, std::string file) {
    Reader reader;
    reader.File = std::move(file);
    reader.FileSize = static_cast<std::int64_t>(bytes.size());
    reader.R = std::make_shared<BufferedReader>(MemorySource(bytes));
    return reader;
}

}  // namespace stiltwork::io
