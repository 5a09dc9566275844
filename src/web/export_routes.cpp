#include <fstream>
#include <memory>

#include "core/error.hpp"
#include "core/job.hpp"
#include "core/log.hpp"
#include "export/exporter.hpp"
#include "io/zip_folders.hpp"
#include "plate/plate_directories.hpp"
#include "web/answer.hpp"
#include "web/assets.hpp"
#include "web/routes.hpp"
#include "web/task_control.hpp"
#include "web/upload.hpp"

namespace stiltwork::web {

namespace {

// The plate directory a request names: the query parameter first, then the form field.
std::string RequestedPath(Context& c) {
    std::string path = c.Query("path");
    return path.empty() ? FormValue(c.req, "path") : path;
}

// Streams a file from disk in pieces, so a print file of hundreds of megabytes never sits in
// memory, and offers it as a download under its own name.
void DownloadAnswer(Context& c, const std::filesystem::path& file) {
    auto in = std::make_shared<std::ifstream>(file, std::ios::binary);
    if (!*in) Fail("open {}", file.string());
    const auto size = static_cast<size_t>(std::filesystem::file_size(file));
    c.res.status = 200;
    c.res.set_header("Content-Disposition", "attachment; filename=\"" + file.filename().string() + "\"");
    c.res.set_content_provider(size, ContentType(file.filename().string()),
                               [in](size_t offset, size_t length, httplib::DataSink& sink) {
                                   constexpr size_t kPiece = 1 << 16;
                                   char piece[kPiece];
                                   in->seekg(std::streamoff(offset));
                                   in->read(piece, std::streamsize(std::min(length, kPiece)));
                                   const auto n = size_t(in->gcount());
                                   return n > 0 && sink.write(piece, n);
                               });
}

void SliceConvertDownload(Context& c) {
    // Only plates this process sliced are converted; any other path is not there for a client.
    auto dir = plate::ResolveDirectory(FormValue(c.req, "path"));
    if (!dir) return c.Error("Not Found", 404);
    std::filesystem::path output;
    jobs::HeavyWork heavy;  // a whole plate's layers pass through memory
    RunJob(c, "convert", [&](jobs::Progress&) {
        try {
            output = exporter::SliceConvertDownload(*dir, c.Param("format"));
            // The conversion runs on the request's thread: what it freed goes back here.
            jobs::ReturnFreedMemory();
        } catch (const std::exception& e) {
            log::Add("Convertor", log::Error, "Could not convert to industry format", e.what());
            throw Error(fmt::format("could not convert to industry format: {}", e.what()), CodeOf(e));
        }
    });
    // The answer streams from the file it has opened: its conversion folder can go at once
    // instead of staying in the temporary directory until the next start.
    struct RemoveFolder {
        std::filesystem::path dir;
        ~RemoveFolder() {
            std::error_code ec;
            std::filesystem::remove_all(dir, ec);
        }
    } folder{output.parent_path()};
    DownloadAnswer(c, output);
}

void SliceDownload(Context& c) {
    auto dir = plate::ResolveDirectory(RequestedPath(c));
    if (!dir) return c.Error("Not Found", 404);
    std::shared_ptr<io::PipeReader> zip;
    try {
        zip = io::ZipFoldersOnFly({dir->string()});
    } catch (const std::exception& e) {
        Fail("could not download slice result {}", e.what());
    }
    c.res.status = 200;
    c.res.set_chunked_content_provider(kBinary, [zip](size_t, httplib::DataSink& sink) {
        char piece[1 << 16];
        size_t n = 0;
        try {
            n = zip->Read(piece, sizeof piece);
        } catch (const std::exception& e) {
            // The status is already sent: ending the stream early is all that is left.
            log::Add("Exporter", log::Error, "Plate package stream failed", e.what());
            return false;
        }
        if (n == 0) {
            sink.done();
            return true;
        }
        return sink.write(piece, n);
    });
}

}  // namespace

void InstallExportRoutes(Router::Group& api) {
    api.Post("/printer/slice/convert/:format", SliceConvertDownload);
    api.Action("/printer/slice/download", SliceDownload);
    api.Post("/printer/slice/download", SliceDownload);
}

}  // namespace stiltwork::web
