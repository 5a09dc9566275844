/*
 * Answers requests for the interface's files, either from embedded data or from a folder, and
 * sends the bare address to the editor page. Both installers wrap their tree in an AssetSource and
 * give it to Install, which registers the routes. ServeFile then cleans the path, checks it
 * against the source, may swap in a compressed sibling, reads the data and sets the headers.
 * Cleaning has to come before the lookup, because DiskSource joins the path to its folder as it
 * stands.
 */
#include "web/assets.hpp"

#include <chrono>
#include <ctime>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "core/error.hpp"

namespace stiltwork::web {

namespace fs = std::filesystem;

namespace {

struct FileData {
    std::string body;
    // Unset for embedded files and when the disk gives no time; ServeFile then sends no
    // Last-Modified and does not answer 304.
    std::optional<std::time_t> modified;
};

// A tree of files, looked up by cleaned relative path.
class AssetSource {
  public:
    virtual ~AssetSource() = default;
    virtual bool IsFile(const std::string& path) const = 0;
    virtual std::optional<FileData> Read(const std::string& path) const = 0;
};

class EmbeddedSource : public AssetSource {
  public:
    explicit EmbeddedSource(std::span<const AssetFile> files) {
        // The paths are copied but the contents stay views, so the bytes behind Data must outlive
        // this source. Of two entries with the same path, emplace keeps the first.
        for (const auto& f : files) files_.emplace(std::string(f.Path), f.Data);
    }
    bool IsFile(const std::string& path) const override { return files_.count(path) > 0; }
    std::optional<FileData> Read(const std::string& path) const override {
        auto it = files_.find(path);
        if (it == files_.end()) return std::nullopt;
        return FileData{std::string(it->second), std::nullopt};
    }

  private:
    std::map<std::string, std::string_view> files_;
};

// Goes to the disk on each call and keeps no copy, so an edited file shows at the next request.
class DiskSource : public AssetSource {
  public:
    explicit DiskSource(fs::path dir) : dir_(std::move(dir)) {}
    bool IsFile(const std::string& path) const override {
        std::error_code ec;
        return fs::is_regular_file(dir_ / path, ec);
    }
    std::optional<FileData> Read(const std::string& path) const override {
        std::ifstream in(dir_ / path, std::ios::binary);
        if (!in) return std::nullopt;
        FileData data{std::string(std::istreambuf_iterator<char>(in), {}), std::nullopt};
        std::error_code ec;
        auto time = fs::last_write_time(dir_ / path, ec);
        if (!ec) {
            // The file clock may count from another epoch than the system clock, so the time is
            // converted before it becomes a time_t.
            auto system = std::chrono::file_clock::to_sys(time);
            data.modified = std::chrono::system_clock::to_time_t(system);
        }
        return data;
    }

  private:
    fs::path dir_;
};

std::string HttpDate(std::time_t t) {
    std::tm tm{};
    // Fills the local tm, so threads formatting dates at once share no buffer.
    gmtime_r(&t, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    return buf;
}

void NotFound(httplib::Response& res) {
    res.status = 404;
    res.set_content(kNotFoundPage, "text/plain; charset=utf-8");
}

bool Accepts(const httplib::Request& req, std::string_view encoding) {
    return req.get_header_value("Accept-Encoding").find(encoding) != std::string::npos;
}

void ServeFile(const AssetSource& source, Context& c) {
    std::string requested = c.Param("*");
    // Checked before cleaning, because CleanPath drops a trailing slash: "index.html/" would
    // become "index.html" and be served.
    if (requested.empty() || requested.back() == '/') return NotFound(c.res);
    std::string path = CleanPath(requested);
    if (path.empty() || !source.IsFile(path)) return NotFound(c.res);

    // A pre-compressed sibling is preferred when the client takes it.
    std::string served = path;
    std::string encoding;
    // When the client takes both encodings and both siblings exist, br wins.
    if (Accepts(c.req, "br") && source.IsFile(path + ".br")) {
        served = path + ".br";
        encoding = "br";
    } else if (Accepts(c.req, "gzip") && source.IsFile(path + ".gz")) {
        served = path + ".gz";
        encoding = "gzip";
    }
    auto data = source.Read(served);
    // A file on disk can disappear between IsFile and Read.
    if (!data) return NotFound(c.res);
    if (data->modified) {
        std::string stamp = HttpDate(*data->modified);
        // Compared as text, not as dates: 304 needs the exact stamp sent earlier, and a later date
        // still gets the whole body.
        if (c.req.get_header_value("If-Modified-Since") == stamp) {
            c.res.status = 304;
            return;
        }
        c.res.set_header("Last-Modified", stamp);
    }
    // The type below comes from path, not served, so "index.js.br" goes out as JavaScript with its
    // encoding named here.
    if (!encoding.empty()) c.res.set_header("Content-Encoding", encoding);
    // The status stays unset so the server answers a Range request with 206 and the range.
    c.res.set_content(std::move(data->body), ContentType(path));
}

void Install(Router& router, std::shared_ptr<const AssetSource> source) {
    // The handler's copy of the pointer keeps the source alive as long as the route.
    router.Get("/public/*", [source](Context& c) { ServeFile(*source, c); });
    // The bare address leads to the editor (a browser opened on it, the verbose switch's
    // redirect), not to the API's "Not Found".
    router.Get("/", [](Context& c) { c.res.set_redirect("/public/index.html", 302); });
}

}  // namespace

std::string CleanPath(std::string_view path) {
    std::vector<std::string_view> parts;
    size_t pos = 0;
    // Empty parts and "." are skipped, and ".." removes the part before it, if there is one.
    // "../x//y/" gives "x/y". After the last part pos is path.size() + 1, which ends the loop.
    while (pos <= path.size()) {
        size_t end = path.find('/', pos);
        if (end == std::string_view::npos) end = path.size();
        std::string_view part = path.substr(pos, end - pos);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        pos = end + 1;
    }
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) out.push_back('/');
        out.append(parts[i]);
    }
    return out;
}

std::string ContentType(std::string_view name) {
    static const std::map<std::string, std::string, std::less<>> types = {
        {".html", "text/html; charset=utf-8"},
        {".htm", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".map", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".webp", "image/webp"},
        {".ico", "image/vnd.microsoft.icon"},
        {".woff", "font/woff"},
        {".woff2", "font/woff2"},
        {".ttf", "font/ttf"},
        {".otf", "font/otf"},
        {".txt", "text/plain; charset=utf-8"},
        {".wasm", "application/wasm"},
        {".xml", "text/xml; charset=utf-8"},
        {".pdf", "application/pdf"},
        {".zip", "application/zip"},
        {".bmp", "image/bmp"},
    };
    // The dot is sought after the last slash, so "v1.2/readme" has no extension. Of several dots
    // the last counts: "a.min.js" gives ".js".
    size_t slash = name.rfind('/');
    std::string_view base = slash == std::string_view::npos ? name : name.substr(slash + 1);
    size_t dot = base.rfind('.');
    if (dot == std::string_view::npos) return "application/octet-stream";
    std::string ext(base.substr(dot));
    for (auto& ch : ext) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    auto it = types.find(ext);
    return it == types.end() ? "application/octet-stream" : it->second;
}

void InstallEmbeddedAssets(Router& router, std::span<const AssetFile> files) {
    auto source = std::make_shared<EmbeddedSource>(files);
    if (!source->IsFile("index.html")) Fail("no index.html among {} embedded files", files.size());
    Install(router, std::move(source));
}

void InstallDiskAssets(Router& router, fs::path dir) { Install(router, std::make_shared<DiskSource>(std::move(dir))); }

}  // namespace stiltwork::web
