/*
 * Looks up plate files by path and copies them in small pieces through raw descriptors. CopyFile
 * checks source and destination while the destination is still untouched, then truncates and fills
 * it; its failures end in Fail with the system's reason.
 */
#include "slicer/options_files.hpp"

#include "core/error.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

namespace stiltwork::slicer {

namespace {

// Pieces in which files are copied.
constexpr size_t kCopyBuffer = 2048;

std::string Cause(const char* op, const std::string& path, int err) {
    std::string reason = std::strerror(err);
    // Lower-cased to read on after the colon: "open a.json: no such file or directory".
    if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
    return fmt::format("{} {}: {}", op, path, reason);
}

bool WriteAll(int fd, const char* data, size_t size) {
    // write may take fewer bytes than asked, so the loop resumes where it stopped; on false, errno
    // still holds the cause.
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

// An empty file also gives 0; FileExists tells the two apart.
std::int64_t FileSize(const std::string& path) {
    auto [size, ok] = FileExists(path);
    return ok ? size : 0;
}

std::pair<std::int64_t, bool> FileExists(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {0, false};
    return {static_cast<std::int64_t>(st.st_size), true};
}

void CopyFile(const std::string& src, const std::string& dst) {
    // Plate files only: a link in a plate directory is not followed.
    int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (in < 0) Fail("error opening src file {}", Cause("open", src, errno));
    struct stat from {
    }, to{};
    // Device and inode also catch a hard link or another spelling of the path; a dst that does not
    // exist yet skips the test.
    if (::fstat(in, &from) == 0 && ::stat(dst.c_str(), &to) == 0 && from.st_dev == to.st_dev &&
        from.st_ino == to.st_ino) {
        ::close(in);
        Fail("error creating dest open {}: the same file as the source", dst);
    }
    int out = ::open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (out < 0) {
        int err = errno;
        ::close(in);
        Fail("error creating dest {}", Cause("open", dst, err));
    }
    char buf[kCopyBuffer];
    for (;;) {
        ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || (n > 0 && !WriteAll(out, buf, static_cast<size_t>(n)))) {
            // Built before the closes, which may overwrite errno.
            std::string cause = Cause(n < 0 ? "read" : "write", n < 0 ? src : dst, errno);
            ::close(in);
            ::close(out);
            Fail("error copy src to dest {}", cause);
        }
        if (n == 0) break;
    }
    ::close(in);
    // Some file systems report a failed write only at close.
    if (::close(out) != 0) Fail("error closing dest file {}", Cause("close", dst, errno));
}

}  // namespace stiltwork::slicer
