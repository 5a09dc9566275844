#include "printers/remote.hpp"

#include <charconv>
#include <chrono>
#include <random>

#include <fmt/format.h>
#include <httplib.h>

#include "core/error.hpp"
#include "net/transfer.hpp"
#include "plate/plate_package.hpp"
#include "plate/time_estimate.hpp"

namespace stiltwork::printers {

namespace {

// The job's progress is written at most this often (the interface polls twice a second).
constexpr std::int64_t kProgressPeriodNs = 100'000'000;

std::int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Separates the form parts, so it must not occur inside the package; random digits make that very
// unlikely.
std::string Boundary() {
    std::random_device rd;
    return fmt::format("StiltworkBoundary{:016x}{:08x}", (std::uint64_t(rd()) << 32) | rd(), rd());
}

// A plate name inside a quoted header value: quotes and line breaks would end the header early.
std::string QuotedSafe(std::string text) {
    for (char& c : text)
        if (c == '"' || c == '\r' || c == '\n') c = '_';
    return text;
}

// The last element of a plate name, which names the uploaded file: "part/a" and "part/a/"
// both give "a"; a name with no element at all gives "plate".
std::string BaseName(std::string name) {
    while (!name.empty() && name.back() == '/') name.pop_back();
    // Without a slash rfind gives npos, and adding 1 wraps to 0, so the whole name is kept.
    std::string base = name.substr(name.rfind('/') + 1);
    return base.empty() ? "plate" : base;
}

std::string FieldPart(const std::string& boundary, const std::string& name, const std::string& value) {
    return fmt::format("--{}\r\nContent-Disposition: form-data; name=\"{}\"\r\n\r\n{}\r\n", boundary, name, value);
}

void Upload(const std::string& host, const std::string& boundary, const std::string& head, io::PipeReader& package) {
    const std::string tail = "\r\n--" + boundary + "--\r\n";
    const auto colon = host.rfind(':');
    int port = 0;
    const char* digits = host.c_str() + (colon == std::string::npos ? host.size() : colon + 1);
    auto [end, ec] = std::from_chars(digits, host.c_str() + host.size(), port);
    if (colon == std::string::npos || ec != std::errc() || *end != '\0' || port <= 0 || port > 65535)
        Fail("printer host {} has no valid port", host);
    httplib::Client client(host.substr(0, colon), port);
    client.set_connection_timeout(net::kFetchTimeout);
    client.set_read_timeout(std::chrono::hours(24));
    client.set_write_timeout(std::chrono::hours(24));
    std::string packageError;
    bool headSent = false;
    auto result = client.Post(
        "/plate/add", httplib::Headers{},
        [&](size_t, httplib::DataSink& sink) {
            if (!headSent) {
                headSent = true;
                return sink.write(head.data(), head.size());
            }
            char buf[64 * 1024];
            std::size_t n = 0;
            try {
                n = package.Read(buf, sizeof buf);
            } catch (const std::exception& e) {
                packageError = e.what();
                return false;
            }
            if (n == 0) {
                sink.write(tail.data(), tail.size());
                sink.done();
                return true;
            }
            return sink.write(buf, n);
        },
        "multipart/form-data; boundary=" + boundary);
    if (!packageError.empty()) Fail("could not zip folder: {}", packageError);
    if (!result) Fail("{}", httplib::to_string(result.error()));
    if (result->status >= 400) Fail("printer answered {} {}", result->status, result->body);
}

}  // namespace

void ProgressWriter::Write(std::size_t length) {
    bytesWritten += static_cast<std::int64_t>(length);
    const std::int64_t now = NowNs();
    if (now - lastUpdate <= updatePeriod || Size <= 0) return;
    Work.Set(0.1 + 0.9 * std::min(1.0, double(bytesWritten) / double(Size)));
    lastUpdate = now;
}

std::int64_t FolderSize(const std::filesystem::path& dir) {
    std::int64_t total = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
        if (e.is_regular_file()) total += static_cast<std::int64_t>(e.file_size());
    return total;
}

nlohmann::json SliceSend(const std::filesystem::path& dir, const std::string& host, int profileID,
                         const std::string& name, jobs::Progress work) {
    work.Set(0.1);
    // Progress counts the plate's files as they go into the package: the package runs only the
    // pipe's small buffer ahead of the link, and its own size is known only at its end (counted
    // against the files' total, its compressed bytes stopped short of the end).
    ProgressWriter progress(FolderSize(dir), work, kProgressPeriodNs);
    std::unique_ptr<io::PipeReader> package;
    try {
        package = plate::OpenPackage(dir.string(), [&progress](std::size_t n) { progress.Write(n); });
    } catch (const std::exception& e) {
        FailWith(ErrorCode::Io, "could not zip folder: {}", e.what());
    }
    try {
        const std::string boundary = Boundary();
        const std::string fileName = QuotedSafe(plate::PackageName(BaseName(name)));
        const std::string head = FieldPart(boundary, "Path", name) +
                                 FieldPart(boundary, "ProfileID", std::to_string(profileID)) +
                                 fmt::format(
                                     "--{}\r\nContent-Disposition: form-data; name=\"ZipFile\"; filename=\"{}\"\r\n"
                                     "Content-Type: application/octet-stream\r\n\r\n",
                                     boundary, fileName);
        Upload(host, boundary, head, *package);
    } catch (const std::exception& e) {
        FailWith(ErrorCode::Io, "could not upload file onto printer: {}", e.what());
    }
    work.Set(1);
    return {{"file", name}};
}

std::string Estimate(const std::string& host, int profileID, double heightMm) {
    // Heights come from the interface as float32: written as one, 12.3 stays "12.3" on the
    // host's side instead of its widened double digits.
    const std::string path = fmt::format("/estimate/{}/{}", profileID, static_cast<float>(heightMm));
    try {
        httplib::Client client("http://" + host);
        client.set_connection_timeout(net::kFetchTimeout);
        client.set_read_timeout(net::kFetchTimeout);
        const auto deadline = std::chrono::steady_clock::now() + net::kFetchTimeout;
        std::string body;
        // The read timeout limits each wait, not the whole answer. Checking the deadline on every
        // piece also stops a host that keeps sending slowly; returning false cancels the request,
        // which then counts as a failure.
        auto result = client.Get(path, [&](const char* data, std::size_t n) {
            body.append(data, n);
            return std::chrono::steady_clock::now() <= deadline;
        });
        // An error answer is no estimate (a host without estimates answers 404 with a page of
        // its own), so the caller falls back to the local one instead of showing that page.
        if (!result || result->status < 200 || result->status >= 300) return {};
        return body;
    } catch (const std::exception&) {
        return {};
    }
}

std::int64_t LocalEstimate(const plate::profile::Struct& profile, double heightMm) {
    // Guards the division below; a profile without a layer depth gets an estimate of 0.
    if (profile.Depth <= 0) return 0;
    // A height of 12.5 with a Depth of 50 gives 12500 / 50 = 250 layers; a partial layer is
    // dropped.
    const auto layers = static_cast<std::int64_t>(heightMm * 1000 / profile.Depth);
    // The editor keeps no print history of its own, so the history part is empty here.
    const std::int64_t past = plate::EstimateUsingPast({}, profile.ProfileID, static_cast<int>(layers));
    if (past > 0) return past;
    // For 250 layers and a CureTime of 8 this is 250 × 32000 / 1000 = 8000 seconds. Multiplying
    // before dividing keeps the thousandths of each layer in the sum.
    return layers * static_cast<std::int64_t>(4 * profile.CureTime * 1000) / 1000;
}

std::string FormatDuration(std::int64_t d) {
    // 8000 gives 2 hours, 133 - 120 = 13 minutes and 8000 - 7980 = 20 seconds, so "02:13:20".
    const std::int64_t hours = d / 3600, minutes = d / 60 - 60 * hours, seconds = d - 60 * (d / 60);
    return fmt::format("{:02d}:{:02d}:{:02d}", hours, minutes, seconds);
}

}  // namespace stiltwork::printers
