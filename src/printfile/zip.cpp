/*
 * Reads archives through libzip and writes them by hand, with zlib for the compression. Building
 * an entry touches no shared state and can run on several threads, but ZipWriter's Write and Close
 * change its byte count and entry list without a lock, so callers must take turns. Write remembers
 * where each entry starts, and Close turns that list into the directory. The records are plain zip
 * without ZIP64, which limits sizes and offsets to 32 bits and the entry count to 16.
 */
#include "printfile/zip.hpp"

#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <ctime>

namespace stiltwork::printfile {

namespace {

// An entry may expand at most as much as deflate can; a larger claim is a forged size.
constexpr std::uint64_t kMaxInflateRatio = 1032;

// Lowest byte first, as zip stores numbers: 20 in two bytes is 14 00 in hex. Higher bytes that
// don't fit are dropped, so callers check ranges first.
void PutLE(Bytes& out, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::pair<std::uint16_t, std::uint16_t> DosNow() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    // Five bits of hours, six of minutes and five of seconds in steps of two: 14:30:10 is 14 *
    // 2048 + 30 * 32 + 5 = 29637.
    auto time = static_cast<std::uint16_t>(tm.tm_hour << 11 | tm.tm_min << 5 | tm.tm_sec / 2);
    // DOS years count from 1980 and tm_year from 1900, hence the 80; an earlier clock is held at
    // 1980.
    auto date = static_cast<std::uint16_t>(std::max(tm.tm_year - 80, 0) << 9 | (tm.tm_mon + 1) << 5 | tm.tm_mday);
    return {time, date};
}

}  // namespace

ZipReader::ZipReader(Blob archive) : archive_(std::move(archive)) {
    zip_error_t error;
    zip_error_init(&error);
    // The 0 tells libzip not to free the buffer. It merely borrows it, so archive_ must hold the
    // blob as long as zip_ is open.
    zip_source_t* source = zip_source_buffer_create(archive_->data(), archive_->size(), 0, &error);
    if (source) {
        zip_ = zip_open_from_source(source, ZIP_RDONLY, &error);
        // The archive takes over the source only when opening succeeds; after a failure it still
        // has to be freed here.
        if (!zip_) zip_source_free(source);
    }
    if (!zip_) {
        // Copied first, because the text belongs to `error` and goes away with zip_error_fini.
        std::string message = zip_error_strerror(&error);
        zip_error_fini(&error);
        Fail("zip: {}", message);
    }
    zip_error_fini(&error);
}

ZipReader::~ZipReader() {
    // Closes without writing anything back.
    if (zip_) zip_discard(zip_);
}

bool ZipReader::Has(const std::string& name) const { return zip_name_locate(zip_, name.c_str(), 0) >= 0; }

std::optional<Bytes> ZipReader::Read(const std::string& name) const {
    zip_int64_t index = zip_name_locate(zip_, name.c_str(), 0);
    if (index < 0) return std::nullopt;
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(zip_, index, 0, &stat) != 0) Fail("{}: {}", name, zip_strerror(zip_));
    // The claimed sizes are checked before memory is reserved for them. An entry of 100 compressed
    // bytes may claim at most (100 + 1024) * 1032 = 1159968. The compressed size is tested against
    // the archive first, which keeps the product bounded.
    if (!(stat.valid & ZIP_STAT_SIZE) || !(stat.valid & ZIP_STAT_COMP_SIZE) || stat.comp_size > archive_->size() ||
        stat.size > (stat.comp_size + 1024) * kMaxInflateRatio) {
        Fail("{}: entry sizes do not fit the archive", name);
    }
    zip_file_t* file = zip_fopen_index(zip_, index, 0);
    if (!file) Fail("{}: {}", name, zip_strerror(zip_));
    Bytes data(stat.size);
    zip_int64_t got = data.empty() ? 0 : zip_fread(file, data.data(), data.size());
    // The message belongs to the open entry, so it is copied before zip_fclose.
    std::string error = got < 0 ? zip_file_strerror(file) : "";
    zip_fclose(file);
    if (got < 0) Fail("{}: {}", name, error);
    if (static_cast<std::uint64_t>(got) != stat.size) Fail("{}: entry ended short", name);
    return data;
}

std::vector<std::string> ZipReader::Names() const {
    std::vector<std::string> names;
    zip_int64_t n = zip_get_num_entries(zip_, 0);
    for (zip_int64_t i = 0; i < n; ++i) {
        if (const char* name = zip_get_name(zip_, i, 0)) names.emplace_back(name);
    }
    return names;
}

ZipEntry DeflateEntry(std::string name, std::span<const std::uint8_t> data) {
    ZipEntry entry;
    entry.name = std::move(name);
    entry.size = data.size();
    entry.crc = static_cast<std::uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size())));
    z_stream z{};
    // Negative window bits make zlib write raw deflate data without its own header and trailer, as
    // zip entries need.
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        Fail("zip: deflate init failed");
    }
    // The bound is large enough for the whole output, so a single deflate call with Z_FINISH can
    // complete; the buffer is cut to the real length afterwards.
    entry.compressed.resize(deflateBound(&z, static_cast<uLong>(data.size())));
    z.next_in = const_cast<std::uint8_t*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = entry.compressed.data();
    z.avail_out = static_cast<uInt>(entry.compressed.size());
    int rc = deflate(&z, Z_FINISH);
    entry.compressed.resize(z.total_out);
    // Released before the result is checked, so a failure doesn't leak zlib's state.
    deflateEnd(&z);
    if (rc != Z_STREAM_END) Fail("zip: deflate of {} failed", entry.name);
    return entry;
}

ZipEntry StoreEntry(std::string name, Bytes data) {
    ZipEntry entry;
    entry.name = std::move(name);
    entry.size = data.size();
    // Size and checksum are taken before `data` is moved away below.
    entry.crc = static_cast<std::uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size())));
    entry.compressed = std::move(data);
    entry.method = 0;
    return entry;
}

void ZipWriter::Put(const Bytes& bytes) {
    out_.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out_) Fail("zip: write failed");
    // Counts this writer's own bytes, so offsets are relative to the archive's start and not to
    // the stream's position.
    written_ += bytes.size();
}

void ZipWriter::Write(const ZipEntry& entry) {
    // These are the widths of the header fields; PutLE would silently cut a larger value.
    if (entry.size > UINT32_MAX || entry.compressed.size() > UINT32_MAX || written_ > UINT32_MAX ||
        entries_.size() >= 0xFFFF || entry.name.size() > 0xFFFF) {
        Fail("zip: archive too large at {}", entry.name);
    }
    auto [time, date] = DosNow();
    // The entry arrives compressed, so checksum and sizes go straight into the header and the
    // output never has to seek back.
    Bytes head;
    PutLE(head, 0x04034b50, 4);
    PutLE(head, 20, 2);  // version needed
    PutLE(head, 0, 2);   // flags
    PutLE(head, entry.method, 2);
    PutLE(head, time, 2);
    PutLE(head, date, 2);
    PutLE(head, entry.crc, 4);
    PutLE(head, entry.compressed.size(), 4);
    PutLE(head, entry.size, 4);
    PutLE(head, entry.name.size(), 2);
    PutLE(head, 0, 2);
    head.insert(head.end(), entry.name.begin(), entry.name.end());
    // written_ still points at this entry's header here. After the two Put calls the recorded
    // offset would be wrong.
    entries_.push_back({entry.name, entry.crc, static_cast<std::uint32_t>(entry.compressed.size()),
                        static_cast<std::uint32_t>(entry.size), static_cast<std::uint32_t>(written_), entry.method});
    Put(head);
    Put(entry.compressed);
}

void ZipWriter::Close() {
    if (closed_) return;
    // Set before anything can fail, so a second call does nothing even after an error.
    closed_ = true;
    if (written_ > UINT32_MAX) Fail("zip: archive too large");
    auto [time, date] = DosNow();
    // The directory's own offset, taken before Put moves written_ on.
    const std::uint64_t start = written_;
    Bytes central;
    for (const auto& e : entries_) {
        PutLE(central, 0x02014b50, 4);
        PutLE(central, 20, 2);  // made by
        PutLE(central, 20, 2);  // needed
        PutLE(central, 0, 2);
        PutLE(central, e.method, 2);
        PutLE(central, time, 2);
        PutLE(central, date, 2);
        PutLE(central, e.crc, 4);
        PutLE(central, e.compressedSize, 4);
        PutLE(central, e.size, 4);
        PutLE(central, e.name.size(), 2);
        PutLE(central, 0, 2);  // extra
        PutLE(central, 0, 2);  // comment
        PutLE(central, 0, 2);  // disk
        PutLE(central, 0, 2);  // internal attributes
        PutLE(central, 0, 4);  // external attributes
        PutLE(central, e.offset, 4);
        central.insert(central.end(), e.name.begin(), e.name.end());
    }
    Bytes end;
    PutLE(end, 0x06054b50, 4);
    PutLE(end, 0, 2);
    PutLE(end, 0, 2);
    // The count appears twice, for this disk and for the whole archive, which are the same in a
    // single-disk file.
    PutLE(end, entries_.size(), 2);
    PutLE(end, entries_.size(), 2);
    PutLE(end, central.size(), 4);
    PutLE(end, start, 4);
    PutLE(end, 0, 2);
    Put(central);
    Put(end);
    out_.flush();
}

}  // namespace stiltwork::printfile
