/*
 * Reads JSON settings files whole and replaces them in one step. On the way in, ReadSettingsFile
 * collects the bytes and ParseSettings turns them into a document; a failure in either is thrown
 * as an error naming the path. On the way out, IndentedText makes the text and WriteSettingsText
 * carries it through a temporary file to the target. Write failures are logged and returned as
 * false, so the caller decides whether to throw.
 */
#include "core/settings.hpp"

#include "core/log.hpp"
#include "core/nesting.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>

namespace stiltwork::settings {

namespace {

// The operating system's reason in the lower-case form the error texts use elsewhere
// ("no such file or directory").
std::string Reason(int err) {
    std::string text = std::strerror(err);
    if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

// Owns a descriptor and closes it on every way out of the scope, a throw from Fail included; a
// negative one is left alone.
class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

  private:
    int fd_;
};

// write may take fewer bytes than offered, so each round resumes at done: if 60 of 100 bytes went
// out, the next call offers the other 40. On false, errno still holds the reason.
bool WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// The process id keeps processes apart and the counter keeps calls within one apart. The name
// stays in the target's folder because rename cannot cross file systems.
std::string TemporaryName(const std::filesystem::path& path) {
    static std::atomic<unsigned> counter{0};
    return fmt::format("{}.{}-{}.tmp", path.string(), ::getpid(), counter.fetch_add(1));
}

}  // namespace

std::string ReadSettingsFile(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        Fail("File {} issue. stat {}: {} ", path.string(), path.string(), Reason(errno));
    }
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        Fail("Read file {} issue. open {}: {} ", path.string(), path.string(), Reason(errno));
    }
    std::string bytes;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            Fail("Read file {} issue. read {}: {} ", path.string(), path.string(), Reason(errno));
        }
        if (n == 0) break;
        bytes.append(buf, static_cast<size_t>(n));
    }
    if (bytes.empty()) Fail("File {} is empty", path.string());
    return bytes;
}

void FailDecoding(const std::filesystem::path& path, const std::exception& cause) {
    Fail("Decoding {} JSON file issue. {} ", path.string(), cause.what());
}

nlohmann::json ParseSettings(const std::filesystem::path& path, const std::string& bytes) {
    try {
        // Inside the try, so an exception from the nesting check gets the same decoding text as a
        // parse error.
        core::CheckJSONNesting(bytes);
        return nlohmann::json::parse(bytes);
    } catch (const std::exception& e) {
        FailDecoding(path, e);
    }
}

std::string IndentedText(const nlohmann::ordered_json& doc) {
    return doc.dump(1, '\t', false, nlohmann::ordered_json::error_handler_t::replace);
}

void LogEncodeFailure(const std::filesystem::path& path, const std::exception& cause) {
    log::Add("JSON", log::Error, "Could Not Encode JSON file", path.string(), cause);
}

bool WriteSettingsText(const std::filesystem::path& path, const std::string& text, std::string* why) {
    auto fail = [&](const std::string& reason) {
        log::Add("JSON", log::Error, "Could Not Write to JSON File", path.string(), reason);
        if (why) *why = reason;
        return false;
    };
    std::string temp = TemporaryName(path);
    Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (fd.get() < 0) return fail(fmt::format("open {}: {}", temp, Reason(errno)));
    if (!WriteAll(fd.get(), text)) {
        // The reason is taken before unlink, which may overwrite errno.
        std::string reason = fmt::format("write {}: {}", temp, Reason(errno));
        ::unlink(temp.c_str());
        return fail(reason);
    }
    // close can report a write error held back until then, so it is checked before the rename;
    // release keeps the destructor from closing the number twice.
    if (::close(fd.release()) != 0) {
        std::string reason = fmt::format("close {}: {}", temp, Reason(errno));
        ::unlink(temp.c_str());
        return fail(reason);
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        std::string reason = fmt::format("rename {}: {}", path.string(), Reason(errno));
        ::unlink(temp.c_str());
        return fail(reason);
    }
    return true;
}

}  // namespace stiltwork::settings
