#include "web/answer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <nlohmann/json.hpp>

#include "web/assets.hpp"
#include "web/task_control.hpp"

namespace stiltwork::web {

void MeshAnswer(Context& c, geometry::PackedReader reader) {
    c.res.status = 200;
    auto size = static_cast<size_t>(reader.Size());
    c.res.set_content_provider(size, kBinary, [reader](size_t offset, size_t length, httplib::DataSink& sink) {
        constexpr size_t kPiece = 1 << 16;
        char piece[kPiece];
        size_t n = reader.ReadAt(offset, piece, std::min(length, kPiece));
        return n > 0 && sink.write(piece, n);
    });
}

void FileAnswer(Context& c, const std::filesystem::path& path, bool followLinks) {
    // Opened without following a link in its last step: the file must be the plain file the
    // directory holds (the preview path and plate directories are in the shared temporary
    // directory, where anyone can place a link to a file of ours).
    // O_NONBLOCK keeps a pipe placed there from blocking the open.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | (followLinks ? 0 : O_NOFOLLOW));
    if (fd < 0) return c.Error("Not Found", 404);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return c.Error("Not Found", 404);
    std::string body(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t got = 0;
    while (got < body.size()) {
        ssize_t n = ::read(fd, body.data() + got, body.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    body.resize(got);
    c.res.set_content(std::move(body), ContentType(path.filename().string()));
}

void FailWithAnswer(jobs::Job& job, const httplib::Response& res) {
    const nlohmann::json body = nlohmann::json::parse(res.body, nullptr, false);
    std::string message = body.is_object() && body.contains("message") && body["message"].is_string()
                              ? body["message"].get<std::string>()
                              : res.body;
    job.Fail(std::move(message), CodeNamed(res.get_header_value(kErrorCodeHeader)));
}

}  // namespace stiltwork::web
