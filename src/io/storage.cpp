/*
 * Streams zip entries to a file descriptor as they are added. AddFile, AddJSON and AddStruct turn
 * their input into bytes for AddStringFile, which holds the lock while ZipWriter packs them; the
 * packed blocks come back through WriteOut to the descriptor. WriteOut keeps the system's reason
 * for a failed write in writeError_, and AddStringFile and Close throw that in place of the zip
 * writer's own message. Close comes last: it sets F to -1, after which new entries are refused.
 */
#include "io/storage.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "core/error.hpp"
#include "core/temp_files.hpp"

namespace stiltwork::io {

std::unique_ptr<Storage> NewStorage(const std::string& path) {
    int fd = -1;
    std::string name = path;
    if (path.empty()) {
        std::string pattern = (core::TempDir() / "exportXXXXXX").string();
        // mkstemp overwrites the X's in place, so it gets a writable, null-terminated copy, from
        // which the real name is read back.
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        fd = mkstemp(buf.data());
        if (fd < 0) Fail("open {}: {}", pattern, std::strerror(errno));
        name = buf.data();
    } else {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0) Fail("open {}: {}", path, std::strerror(errno));
    }
    return std::unique_ptr<Storage>(new Storage(fd, name));
}

Storage::Storage(int fd, std::string path) : F(fd), path_(std::move(path)) {
    // The sink captures this, so the object must stay at one address. Level -1 leaves the zip
    // library's default compression.
    Dest = std::make_unique<ZipWriter>([this](const char* data, size_t size) { return WriteOut(data, size); }, -1);
}

Storage::~Storage() {
    if (F < 0) return;
    try {
        Close();
    } catch (const std::exception&) {
        // A destructor cannot report; callers that care call Close themselves.
    }
}

// One write may take fewer bytes than asked, so the loop goes on with the rest. Returning false
// marks the sink as failed in ZipWriter, whose running call then throws.
bool Storage::WriteOut(const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::write(F, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            writeError_ = fmt::format("write {}: {}", path_, std::strerror(errno));
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

void Storage::AddStringFile(const std::string& name, std::string_view content) {
    std::lock_guard guard(lock_);
    if (F < 0) Fail("invalid argument");
    try {
        Dest->Begin({.name = name, .size = static_cast<std::int64_t>(content.size())});
        Dest->Write(content);
    } catch (const Error& e) {
        if (!writeError_.empty()) throw Error(writeError_);
        throw;
    }
}

void Storage::AddFile(const std::string& name, const std::string& sourcePath) {
    std::ifstream in(sourcePath, std::ios::binary);
    if (!in) Fail("open {}: {}", sourcePath, std::strerror(errno));
    std::ostringstream bytes;
    // The source is read before AddStringFile takes the lock, so other threads can add entries
    // meanwhile.
    bytes << in.rdbuf();
    if (in.bad()) Fail("read {}: {}", sourcePath, std::strerror(errno));
    AddStringFile(name, bytes.view());
}

std::string EncodeJSONLine(const std::string& dumped) {
    // <, > and & only ever occur inside JSON strings, so replacing them keeps the text valid.
    std::string out;
    out.reserve(dumped.size() + 1);
    for (size_t i = 0; i < dumped.size(); ++i) {
        char c = dumped[i];
        if (c == '<') {
            out += "\\u003c";
        } else if (c == '>') {
            out += "\\u003e";
        } else if (c == '&') {
            out += "\\u0026";
        } else if (c == '\xE2' && i + 2 < dumped.size() && dumped[i + 1] == '\x80' &&
                   (dumped[i + 2] == '\xA8' || dumped[i + 2] == '\xA9')) {
            // In UTF-8 U+2028 is E2 80 A8 and U+2029 is E2 80 A9, so the third byte picks the
            // escape.
            out += dumped[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
            i += 2;
        } else {
            out.push_back(c);
        }
    }
    out.push_back('\n');
    return out;
}

void Storage::AddJSON(const std::string& name, const nlohmann::json& value) {
    // Non-ASCII text stays as UTF-8, which is why EncodeJSONLine looks for raw bytes; invalid
    // UTF-8 is replaced instead of throwing.
    AddStringFile(name, EncodeJSONLine(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
}

void Storage::AddJSON(const std::string& name, const nlohmann::ordered_json& value) {
    AddStringFile(name, EncodeJSONLine(value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)));
}

void Storage::AddStruct(const std::string& name, const nlohmann::json& value) {
    std::vector<std::uint8_t> packed = nlohmann::json::to_msgpack(value);
    AddStringFile(name, std::string_view(reinterpret_cast<const char*>(packed.data()), packed.size()));
}

void Storage::Close() {
    std::lock_guard guard(lock_);
    if (F < 0) Fail("invalid argument");
    std::string failure;
    try {
        // This still writes the directory through F, so it must run before the descriptor is
        // closed. The first failure is kept and thrown only after F is -1, so the destructor does
        // not close again.
        Dest->Close();
    } catch (const Error& e) {
        failure = writeError_.empty() ? e.what() : writeError_;
    }
    Dest.reset();
    if (::close(F) != 0 && failure.empty()) failure = fmt::format("close {}: {}", path_, std::strerror(errno));
    F = -1;
    if (!failure.empty()) throw Error(failure);
}

}  // namespace stiltwork::io
