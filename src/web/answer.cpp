#include "web/answer.hpp"

#include <fstream>
#include <iterator>

#include "web/assets.hpp"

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

void FileAnswer(Context& c, const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return c.Error("Not Found", 404);
    std::ifstream in(path, std::ios::binary);
    if (!in) return c.Error("Not Found", 404);
    std::string body((std::istreambuf_iterator<char>(in)), {});
    c.res.set_content(std::move(body), ContentType(path.filename().string()));
}

}  // namespace stiltwork::web
