/*
 * Writes files and folders into a zip archive on a background thread while the caller reads it
 * from a pipe. ZipFoldersOnFly starts the thread, where FolderZipper walks each path depth first
 * and feeds file contents to a ZipWriter, whose blocks go to the pipe. With a single path the
 * entries are bare base names; with several, each directory keeps its tree under its own name. An
 * error or a reader that has gone ends the walk by exception, before the zip directory is written.
 */
#include "io/zip_folders.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "core/error.hpp"
#include "io/zip_writer.hpp"

namespace stiltwork::io {

namespace {

namespace fs = std::filesystem;

constexpr int kFolderZipLevel = 1;
constexpr std::size_t kCopyBuffer = 64 * 1024;

// Call it right after the failed system call, before anything else can change errno.
[[noreturn]] void SystemFail(const char* op, const std::string& path) {
    Fail("{} {}: {}", op, path, std::strerror(errno));
}

// lstat describes a link itself, not its target, so Walk can tell links apart and leave them out.
struct stat Lstat(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) SystemFail("lstat", path);
    return st;
}

std::vector<std::string> SortedNames(const std::string& dir) {
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) SystemFail("open", dir);
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(std::move(name));
    }
    ::closedir(d);
    // readdir gives no fixed order; sorting makes the entry order repeatable.
    std::sort(names.begin(), names.end());
    return names;
}

// The last element of a path, trailing slashes ignored ("/tmp/plate/" gives "plate").
std::string BaseName(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return fs::path(path).filename().string();
}

bool IsEarlierPackage(const std::string& path) {
    std::string base = BaseName(path);
    // Only the text from the last dot on counts, in exact case: "plate.v2.zip" gives ".zip", a
    // name without a dot gives an empty extension.
    size_t dot = base.rfind('.');
    std::string ext = dot == std::string::npos ? "" : base.substr(dot);
    return ext == ".zip" || ext == ".vatrix";
}

// root_ and prefix_ describe the path being walked; AddPath sets them before Walk, because
// EntryName reads them. The ZipWriter is held by reference and must outlive this object.
class FolderZipper {
  public:
    FolderZipper(ZipWriter& zip, bool several, std::function<void(std::size_t)> consumed)
        : zip_(zip), several_(several), consumed_(std::move(consumed)) {}

    void AddPath(const std::string& root) {
        struct stat st = Lstat(root);
        root_ = root;
        prefix_ = S_ISDIR(st.st_mode) ? BaseName(root) : "";
        Walk(root, st);
    }

  private:
    void Walk(const std::string& path, const struct stat& st) {
        if (S_ISDIR(st.st_mode)) {
            // A single directory gets no directory entries, so its empty subfolders leave no
            // trace.
            if (several_)
                zip_.Begin(
                    {.name = EntryName(path) + "/", .modified = st.st_mtime, .mode = st.st_mode, .directory = true});
            for (const std::string& name : SortedNames(path)) {
                std::string child = (fs::path(path) / name).string();
                Walk(child, Lstat(child));
            }
            return;
        }
        // Tested after the directory branch, so a folder whose name ends in ".zip" is still
        // walked.
        if (IsEarlierPackage(path)) return;
        // Only plain files are archived: a symbolic link could put any file the process can
        // read into the package, and pipes or devices could block the walk.
        if (!S_ISREG(st.st_mode)) return;
        AddFile(path, st);
    }

    std::string EntryName(const std::string& path) const {
        if (prefix_.empty() || !several_) return BaseName(path);
        // For root "/data/plate", the file "/data/plate/a/b.stl" is relative "a/b.stl" and becomes
        // "plate/a/b.stl"; the root itself is "." and becomes "plate".
        fs::path rel = fs::path(path).lexically_relative(root_);
        if (rel.empty() || rel == ".") return prefix_;
        return (fs::path(prefix_) / rel).lexically_normal().generic_string();
    }

    void AddFile(const std::string& path, const struct stat& st) {
        // A file replaced by a link after the walk saw it is not followed either.
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) SystemFail("open", path);
        // Errors from the zip writer, the read or the callback pass through the catch below, which
        // closes the descriptor first.
        try {
            zip_.Begin({.name = EntryName(path), .size = st.st_size, .modified = st.st_mtime, .mode = st.st_mode});
            std::int64_t left = st.st_size;  // the size the header announced
            while (left > 0) {
                // Never asks for more than is left, so a file that has grown is cut at its
                // announced size. With 100000 bytes and a full first read, the requests are 65536
                // and 34464.
                ssize_t n = ::read(fd, buffer_.data(), std::min<std::int64_t>(left, buffer_.size()));
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) SystemFail("read", path);
                if (n == 0) break;
                zip_.Write(std::string_view(buffer_.data(), static_cast<size_t>(n)));
                left -= n;
                // Counts file bytes, not packed ones, and only after the zip writer has taken
                // them.
                if (consumed_) consumed_(static_cast<std::size_t>(n));
            }
        } catch (...) {
            ::close(fd);
            throw;
        }
        ::close(fd);
    }

    ZipWriter& zip_;
    bool several_;
    std::function<void(std::size_t)> consumed_;
    std::string root_;
    std::string prefix_;
    std::vector<char> buffer_ = std::vector<char>(kCopyBuffer);
};

}  // namespace

std::unique_ptr<PipeReader> ZipFoldersOnFly(std::vector<std::string> paths, std::function<void(std::size_t)> consumed) {
    // The lambda owns the paths and the callback, as it may run after this function has returned.
    return PipeReader::Start([paths = std::move(paths), consumed = std::move(consumed)](PipeWriter& out) {
        // Declared before zip, whose sink refers to it and must not outlive it.
        bool readerGone = false;
        ZipWriter zip(
            [&](const char* data, size_t size) {
                // A refused write makes the zip writer throw, which stops the walk.
                readerGone = !out.Write(data, size);
                return !readerGone;
            },
            kFolderZipLevel);
        try {
            FolderZipper zipper(zip, paths.size() > 1, consumed);
            for (const std::string& path : paths) zipper.AddPath(path);
            zip.Close();
        } catch (const Error&) {
            // The zip writer's error would only say that bytes could not be written; the flag
            // tells that the reader left. Other errors pass on unchanged.
            if (readerGone) Fail("zip stream closed by the reader");
            throw;
        }
    });
}

}  // namespace stiltwork::io
