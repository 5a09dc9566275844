#include "io/zip_writer.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <type_traits>

#include "core/error.hpp"

namespace stiltwork::io {

namespace {

constexpr int kBlockSize = 4096;
constexpr std::int64_t kZip64Size = 0xFFFFFFFFll;

}  // namespace

// A block the sink refuses is reported through Write, Begin or Close, not to the zip library:
// once the library is told that a write failed it abandons the archive without ending the
// entry's compressor, whose buffers (some 300 KB per entry) were then never freed. Told that
// every block went out, the library keeps its state and ends its compressor when the writer is
// freed; the blocks after a failure are dropped, so nothing follows the bytes already out.
static_assert(std::is_same_v<la_ssize_t, long>, "the write callback answers la_ssize_t");

long ZipWriter::WriteBlock(archive*, void* self, const void* data, std::size_t size) {
    auto* w = static_cast<ZipWriter*>(self);
    if (!w->discard_ && !w->sinkFailed_) {
        if (!w->sink_ || !w->sink_(static_cast<const char*>(data), size)) w->sinkFailed_ = true;
    }
    return static_cast<long>(size);
}

ZipWriter::ZipWriter(Sink sink, int level) : sink_(std::move(sink)) {
    zip_ = archive_write_new();
    if (zip_ == nullptr) Fail("cannot create zip writer");
    archive_write_set_format_zip(zip_);
    archive_write_set_format_option(zip_, "zip", "compression", "deflate");
    archive_write_set_format_option(zip_, "zip", "zip64", nullptr);
    if (level >= 0) {
        std::string text = std::to_string(level);
        archive_write_set_format_option(zip_, "zip", "compression-level", text.c_str());
    }
    // Blocks of 4096 bytes and no padding after the last one: a zip ends with its directory.
    archive_write_set_bytes_per_block(zip_, kBlockSize);
    archive_write_set_bytes_in_last_block(zip_, 1);
    if (archive_write_open2(zip_, this, nullptr, WriteBlock, nullptr, nullptr) != ARCHIVE_OK) {
        Failed("cannot open zip writer");
    }
}

ZipWriter::~ZipWriter() {
    // An archive abandoned after a failure must not get a directory written after the bytes
    // already out: the reader would take the broken archive for a complete one.
    if (!closed_) discard_ = true;
    if (zip_ != nullptr) archive_write_free(zip_);
}

void ZipWriter::Failed(std::string_view context) {
    if (sinkFailed_) Fail("{}: the archive's bytes could not be written", context);
    const char* cause = archive_error_string(zip_);
    Fail("{} {}", context, cause != nullptr ? cause : "unknown zip error");
}

void ZipWriter::Begin(const ZipEntryHeader& header) {
    std::unique_ptr<archive_entry, void (*)(archive_entry*)> entry(archive_entry_new(), archive_entry_free);
    archive_entry_set_pathname(entry.get(), header.name.c_str());
    archive_entry_set_filetype(entry.get(), header.directory ? AE_IFDIR : AE_IFREG);
    archive_entry_set_perm(entry.get(), header.mode & 07777);
    // Sizes go into the data descriptor only: a local header that announces the inflated size
    // but not the packed one is refused by readers that check consistency (libzip, lib3mf).
    // Zip64 is kept for the entries that need it.
    if (header.directory) {
        archive_entry_set_size(entry.get(), 0);
    } else if (header.size >= kZip64Size) {
        archive_entry_set_size(entry.get(), header.size);
    }
    if (header.modified != 0) archive_entry_set_mtime(entry.get(), header.modified, 0);
    if (archive_write_header(zip_, entry.get()) < ARCHIVE_WARN || sinkFailed_) Failed("cannot create zip entry");
}

void ZipWriter::Write(std::string_view bytes) {
    while (!bytes.empty()) {
        la_ssize_t n = archive_write_data(zip_, bytes.data(), bytes.size());
        if (n <= 0 || sinkFailed_) Failed("cannot write zip entry");
        bytes.remove_prefix(static_cast<size_t>(n));
    }
}

void ZipWriter::Close() {
    if (closed_) return;
    closed_ = true;
    if (archive_write_close(zip_) != ARCHIVE_OK || sinkFailed_) Failed("cannot finish zip");
}

}  // namespace stiltwork::io
