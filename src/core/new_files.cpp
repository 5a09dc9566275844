#include "core/new_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <random>
#include <system_error>

#include <fmt/format.h>

#include "core/error.hpp"

namespace stiltwork::core {

namespace fs = std::filesystem;

namespace {

// Sixteen hex digits nobody can guess ahead: a name another user plants in advance is met by
// chance only, and then the next attempt takes another.
std::string RandomPart() {
    static std::atomic<std::uint64_t> counter{0};
    thread_local std::mt19937_64 engine{std::random_device{}() ^ (std::uint64_t(::getpid()) << 32)};
    return fmt::format("{:016x}", engine() ^ counter.fetch_add(1));
}

constexpr int kAttempts = 8;

}  // namespace

NewFile CreateBeside(const fs::path& target, mode_t mode) {
    int err = 0;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        fs::path path = target.string() + "." + RandomPart() + ".tmp";
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0) return {fd, std::move(path)};
        err = errno;
        if (err != EEXIST) break;
    }
    Fail("create {}: {}", target.string(), std::strerror(err));
}

void WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            Fail("write: {}", std::strerror(errno));
        }
        bytes.remove_prefix(std::size_t(n));
    }
}

void ReplaceFile(const fs::path& target, mode_t mode, const std::function<void(int fd)>& write) {
    NewFile file = CreateBeside(target, mode);
    try {
        write(file.fd);
    } catch (...) {
        ::close(file.fd);
        ::unlink(file.path.c_str());
        throw;
    }
    if (::close(file.fd) != 0) {
        int err = errno;
        ::unlink(file.path.c_str());
        Fail("close {}: {}", target.string(), std::strerror(err));
    }
    // rename replaces a link at the target itself, never what it points to.
    if (::rename(file.path.c_str(), target.c_str()) != 0) {
        int err = errno;
        ::unlink(file.path.c_str());
        Fail("rename {}: {}", target.string(), std::strerror(err));
    }
}

void ReplaceFile(const fs::path& target, std::string_view bytes, mode_t mode) {
    ReplaceFile(target, mode, [&](int fd) { WriteAll(fd, bytes); });
}

bool IsPrivateDir(const fs::path& dir) {
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

fs::path MakePrivateDir(const fs::path& dir) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (::mkdir(dir.c_str(), 0700) == 0) {
            ::chmod(dir.c_str(), 0700);  // whatever the process mask left of it
            if (IsPrivateDir(dir)) return dir;
        } else if (errno == EEXIST) {
            // Whoever made it, it must be ours alone now: checked without following a link.
            if (IsPrivateDir(dir)) return dir;
        }
        std::error_code ec;
        fs::remove_all(dir, ec);  // a link goes itself, never what it points to
        if (ec) break;
    }
    std::string pattern = dir.string() + "-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr || !IsPrivateDir(pattern)) {
        Fail("cannot make a private folder {}: {}", dir.string(), std::strerror(errno));
    }
    return pattern;
}

}  // namespace stiltwork::core
