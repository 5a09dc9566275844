/*
 * An flock held on the lock file shows that an editor is alive, and the one line in that file,
 * host, port and secret, tells other processes how to reach it. Take empties the file and keeps
 * its descriptor open; Publish fills it later, once the port is known. FindRunningEditor polls
 * through the gap between the two, and HandOver posts the file list to the address it found, with
 * the secret as a header.
 */
#include "app/single_instance.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "web/opened_files.hpp"
#include "web/routes.hpp"

namespace stiltwork::app {

namespace fs = std::filesystem;

namespace {

// 24 random bytes become 48 hex digits, high half first (0xA7 gives "a7"). Hex holds no
// whitespace, so ReadPublished gets the secret back as one word.
std::string RandomSecret() {
    unsigned char bytes[24];
    std::ifstream random("/dev/urandom", std::ios::binary);
    if (!random.read(reinterpret_cast<char*>(bytes), sizeof bytes)) Fail("cannot read /dev/urandom");
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    return out;
}

// Where a process on this machine reaches a server listening on `listen`.
std::string ReachableHost(const std::string& listen) {
    // Wildcard addresses say where to listen, not where to connect, so they become loopback; any
    // other address is passed on unchanged.
    if (listen.empty() || listen == "0.0.0.0" || listen == "::" || listen == "localhost") return "127.0.0.1";
    return listen;
}

std::optional<RunningEditor> ReadPublished(const fs::path& file) {
    std::ifstream in(file);
    RunningEditor editor;
    // An empty file, locked but not yet published, fails the first extraction and gives nullopt,
    // which the caller takes as "try again".
    if (!(in >> editor.host >> editor.port >> editor.token) || editor.port <= 0 || editor.token.empty()) {
        return std::nullopt;
    }
    return editor;
}

// True when some process holds the lock on file.
bool Held(const fs::path& file) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // A shared request fails while an editor has its exclusive lock, yet two probes at once do not
    // block each other. Closing the descriptor drops the probe's own lock.
    bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

}  // namespace

std::unique_ptr<EditorLock> EditorLock::Take(const fs::path& file) {
    std::error_code ec;
    if (file.has_parent_path()) fs::create_directories(file.parent_path(), ec);
    // Close-on-exec: the browser window, a child, must not keep the lock after the editor ends.
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) Fail("cannot open {}: {}", file.string(), std::strerror(errno));
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return nullptr;
    }
    // What an earlier editor published is void now.
    if (::ftruncate(fd, 0) != 0) {
        ::close(fd);
        Fail("cannot clear {}: {}", file.string(), std::strerror(errno));
    }
    ::fchmod(fd, 0600);
    return std::unique_ptr<EditorLock>(new EditorLock(fd));
}

EditorLock::~EditorLock() { ::close(fd_); }

std::string EditorLock::Publish(const std::string& listen, int port) {
    std::string secret = RandomSecret();
    std::string line = ReachableHost(listen) + " " + std::to_string(port) + " " + secret + "\n";
    // Truncating first keeps the tail of a longer earlier line from surviving; pwrite at offset 0
    // ignores the file position.
    if (::ftruncate(fd_, 0) != 0 || ::pwrite(fd_, line.data(), line.size(), 0) != ssize_t(line.size())) {
        Fail("cannot write the editor lock: {}", std::strerror(errno));
    }
    return secret;
}

std::optional<RunningEditor> FindRunningEditor(const fs::path& file, std::chrono::milliseconds wait) {
    auto until = std::chrono::steady_clock::now() + wait;
    for (;;) {
        // Checked before each read, so a line left by an ended editor is not returned, and the
        // wait stops early if the holder exits.
        if (!Held(file)) return std::nullopt;
        if (auto editor = ReadPublished(file)) return editor;
        if (std::chrono::steady_clock::now() >= until) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

void HandOver(const RunningEditor& editor, const std::vector<fs::path>& files) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& f : files) list.push_back(f.string());
    httplib::Client client(editor.host, editor.port);
    client.set_connection_timeout(std::chrono::seconds(5));
    client.set_read_timeout(std::chrono::seconds(30));
    // A plain local request: no Origin, so it is no cross-site request; the secret proves the
    // sender could read this working directory.
    httplib::Headers headers = {{web::kHandoverTokenHeader, editor.token}};
    auto res = client.Post(std::string(web::kAPIPrefix) + "/desktop/open", headers,
                           nlohmann::json{{"files", list}}.dump(), "application/json");
    if (!res)
        Fail("the running editor at {}:{} does not answer ({})", editor.host, editor.port,
             httplib::to_string(res.error()));
    if (res->status != 200) {
        // With exceptions off, a body that is not JSON parses to a discarded value, which is no
        // object, so the raw text is reported.
        auto body = nlohmann::json::parse(res->body, nullptr, false);
        std::string message =
            body.is_object() && body.contains("message") ? body["message"].get<std::string>() : res->body;
        Fail("the running editor refused the files: {}", message);
    }
}

}  // namespace stiltwork::app
