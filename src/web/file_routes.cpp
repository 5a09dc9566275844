#include <atomic>
#include <filesystem>
#include <fstream>

#include "core/log.hpp"
#include "core/new_files.hpp"
#include "core/temp_files.hpp"
#include "web/answer.hpp"
#include "web/routes.hpp"

namespace stiltwork::web {

namespace fs = std::filesystem;

namespace {

constexpr const char* kStorageDir = "storage";

// The file inside "storage" that a file parameter names: only its last path element counts, so
// "../../x" is storage/x. A name without a usable last element ("", ".", "..", "/") is refused.
fs::path StoragePath(std::string_view file) {
    while (file.size() > 1 && file.back() == '/') file.remove_suffix(1);
    size_t slash = file.rfind('/');
    std::string_view last = slash == std::string_view::npos ? file : file.substr(slash + 1);
    if (!core::IsPlainFileName(last)) Fail("invalid file name: {}", file);
    return fs::path(kStorageDir) / std::string(last);
}

void Save(const fs::path& target, const std::string& body) {
    std::error_code ec;
    fs::create_directories(kStorageDir, ec);
    if (ec) Fail("mkdir {}: {}", kStorageDir, ec.message());
    fs::permissions(kStorageDir, fs::perms(0755), ec);
    // Written beside the target and renamed, so a load never sees half a file; a write the
    // disk refuses (full, too large) is the request's error.
    core::ReplaceFile(target, body, 0644);
}

}  // namespace

void InstallFileRoutes(Router::Group& api) {
    auto files = api.Sub("/file");
    files.Post("/save/:file", [](Context& c) {
        try {
            Save(StoragePath(c.Param("file")), c.req.body);
        } catch (const Error& e) {
            return c.Text(e.what(), 500);
        }
        c.Text("Done");
    });
    files.Get("/load/:file", [](Context& c) {
        fs::path path;
        try {
            path = StoragePath(c.Param("file"));
        } catch (const Error&) {
            return c.Error("Not Found", 404);
        }
        FileAnswer(c, path);
    });
    api.Get("/crashed", [](Context& c) { c.JSON(log::Crashed()); });
}

}  // namespace stiltwork::web
