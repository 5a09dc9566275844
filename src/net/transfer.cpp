/*
 * Fetches and posts over plain HTTP and fills httplib responses with zip downloads. A fetch runs
 * on the caller's thread and throws on failure; a post is wrapped in a closure, queued, and run by
 * a detached worker whose failures go to the log. One mutex guards the queue and both worker
 * counts, and one condition variable signals new jobs, finished jobs and departing workers. File
 * contents are read on demand, one piece per call, from a stream the transfer's callback keeps
 * open.
 */
#include "net/transfer.hpp"

#include "core/log.hpp"

#include <condition_variable>
#include <deque>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

namespace stiltwork::net {

namespace {

using Clock = std::chrono::steady_clock;

// Pieces in which files are streamed to a peer.
constexpr size_t kChunk = 64 * 1024;
// Background posts run on at most this many threads at once; the rest wait their turn, so a
// slow peer cannot make a slice job start one thread per layer.
constexpr int kMaxPostWorkers = 8;
// An idle post worker ends after this long.
constexpr auto kWorkerIdle = std::chrono::seconds(5);

struct Url {
    std::string origin;  // "http://host:port"
    std::string path;    // "/path?query"
};

Url SplitUrl(const std::string& url) {
    constexpr std::string_view scheme = "http://";
    if (url.compare(0, scheme.size(), scheme) != 0) Fail("unsupported address \"{}\": only http is spoken", url);
    std::string rest = url.substr(scheme.size());
    size_t end = rest.find_first_of("/?#");
    std::string host = rest.substr(0, end);
    if (host.empty()) Fail("address \"{}\" has no host", url);
    std::string path = end == std::string::npos ? "/" : rest.substr(end);
    if (size_t hash = path.find('#'); hash != std::string::npos) path.resize(hash);
    if (path.empty() || path[0] != '/') path.insert(0, "/");
    return {std::string(scheme) + host, path};
}

template <class Duration>
void SetTimeouts(httplib::Client& cli, Duration connect, Duration idle) {
    cli.set_connection_timeout(connect);
    cli.set_read_timeout(idle);
    cli.set_write_timeout(idle);
}

// The background post workers. The queue lives for the whole process (never destroyed) so that
// workers still running while the process ends never touch a destroyed object.
struct PostQueue {
    std::mutex lock;
    std::condition_variable changed;
    std::deque<std::function<void()>> jobs;
    // Threads started and not yet ended; those inside a job are counted in busy as well, so
    // workers - busy is the number free to take one.
    int workers = 0;
    int busy = 0;
};

PostQueue& Posts() {
    static PostQueue* queue = new PostQueue;
    return *queue;
}

void Worker() {
    auto& q = Posts();
    std::unique_lock g(q.lock);
    for (;;) {
        // The lock is held from the failed wait through the decrement, so Enqueue sees this worker
        // either still counted and able to find the job, or already gone.
        if (q.jobs.empty() && !q.changed.wait_for(g, kWorkerIdle, [&] { return !q.jobs.empty(); })) {
            --q.workers;
            q.changed.notify_all();
            return;
        }
        auto job = std::move(q.jobs.front());
        q.jobs.pop_front();
        // Counted under the same lock that removed the job; otherwise WaitForPosts could see an
        // empty queue and no busy worker while this job had yet to run.
        ++q.busy;
        g.unlock();
        // A job has to deal with its own errors: an exception leaving it would leave the thread
        // function and end the process.
        job();
        g.lock();
        --q.busy;
        q.changed.notify_all();
    }
}

void Enqueue(std::function<void()> job) {
    auto& q = Posts();
    std::lock_guard g(q.lock);
    q.jobs.push_back(std::move(job));
    // The new job is already in the queue here. With 3 workers, 2 of them busy, one queued job is
    // left to the free worker (1 < 1 is false), while two queued jobs start a fourth thread.
    if (q.workers - q.busy < static_cast<int>(q.jobs.size()) && q.workers < kMaxPostWorkers) {
        ++q.workers;
        std::thread(Worker).detach();
    }
    // WaitForPosts sleeps on the same variable, so waking a single thread could wake that caller
    // and leave the job unnoticed.
    q.changed.notify_all();
}

// Sends one prepared POST and reads the answer whole; failures only reach the log.
void SendPost(const std::string& url, httplib::Request req) {
    Url target;
    try {
        target = SplitUrl(url);
    } catch (const std::exception& e) {
        log::Add("Network", log::Error, "HTTP request failed", e);
        return;
    }
    httplib::Client cli(target.origin);
    SetTimeouts(cli, kFetchTimeout, kPostIdleTimeout);
    req.method = "POST";
    req.path = target.path;
    bool answered = false;
    size_t received = 0;
    // Runs once the answer's headers are in, before its body is read, which lets the log tell a
    // failed request from a broken-off answer.
    req.response_handler = [&](const httplib::Response&) {
        answered = true;
        return true;
    };
    // The body is counted and dropped, so a long answer takes no memory.
    req.content_receiver = [&](const char*, size_t n, uint64_t, uint64_t) {
        received += n;
        return true;
    };
    httplib::Response res;
    httplib::Error error = httplib::Error::Success;
    if (cli.send(req, res, error)) return;
    std::string cause = fmt::format("Post \"{}\": {}", url, httplib::to_string(error));
    if (answered) {
        log::Add("Network", log::Error, "Error fetching data", received, cause);
    } else {
        log::Add("Network", log::Error, "HTTP request failed", cause);
    }
}

// A name that cannot break the header it goes into.
std::string HeaderSafe(const std::string& name) {
    std::string out;
    for (char c : name) {
        // Control characters go, so "a\r\nb" becomes "ab" and cannot start a new header line. The
        // cast keeps bytes from 0x80 up, which a signed char would make negative.
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) out.push_back(c);
    }
    return out;
}

void SetDownloadHeaders(httplib::Response& res, const std::string& name) {
    res.status = 200;
    res.set_header("Content-Disposition", "attachment; filename=" + HeaderSafe(name));
    res.set_header("Content-Transfer-Encoding", "binary");
}

}  // namespace

std::string Download(const std::string& url, Timeout timeout) {
    Url target = SplitUrl(url);
    httplib::Client cli(target.origin);
    SetTimeouts(cli, timeout, timeout);
    cli.set_follow_location(true);
    // The read timeout starts afresh whenever bytes arrive, so a peer sending one byte a second
    // would never reach it; the deadline is checked at each piece instead.
    const auto deadline = Clock::now() + timeout;
    std::string body;
    bool late = false;
    auto res = cli.Get(target.path, [&](const char* data, size_t n) {
        body.append(data, n);
        late = Clock::now() > deadline;
        return !late;
    });
    // Tested before res, because stopping the receiver also makes the request fail and would be
    // reported as a cancelled transfer.
    if (late) Fail("Get \"{}\": time-out awaiting the answer body", url);
    if (!res) Fail("Get \"{}\": {}", url, httplib::to_string(res.error()));
    return body;
}

void FailJSON(const std::string& url, const std::exception& cause) {
    Fail("cannot decode the JSON answer of {}: {}", url, cause.what());
}

void PostFile(const std::string& url, std::string bytes) {
    // The closure owns its copies, since the caller's url may be gone when a worker gets to it.
    // Without mutable the captured bytes would be const and the move below would copy them.
    Enqueue([url, bytes = std::move(bytes)]() mutable {
        httplib::Request req;
        req.set_header("Content-Type", "application/octet-stream");
        req.body = std::move(bytes);
        SendPost(url, std::move(req));
    });
}

void PostFileFrom(const std::string& url, const std::filesystem::path& path) {
    // The file is opened when a worker takes the job, not when it is queued, so it has to stay in
    // place until then.
    Enqueue([url, path] {
        auto file = std::make_shared<std::ifstream>(path, std::ios::binary);
        std::error_code ec;
        auto size = std::filesystem::file_size(path, ec);
        if (!*file || ec) {
            log::Add("Network", log::Error, "HTTP request failed",
                     fmt::format("open {}: cannot read the file", path.string()));
            return;
        }
        httplib::Request req;
        req.set_header("Content-Type", "application/octet-stream");
        req.content_length_ = size;
        // Called repeatedly with the absolute offset and the bytes still to send: a file of 150000
        // bytes goes out as 65536, 65536 and 18928. If the file has shrunk meanwhile, nothing is
        // read and false ends the transfer.
        req.content_provider_ = [file](size_t offset, size_t length, httplib::DataSink& sink) {
            char buf[kChunk];
            file->seekg(static_cast<std::streamoff>(offset));
            file->read(buf, static_cast<std::streamsize>(std::min(length, kChunk)));
            auto n = file->gcount();
            if (n <= 0) return false;
            return sink.write(buf, static_cast<size_t>(n));
        };
        SendPost(url, std::move(req));
    });
}

void Serve(httplib::Response& res, const std::string& name, std::string bytes) {
    SetDownloadHeaders(res, name);
    res.set_content(std::move(bytes), "application/zip");
}

void ServeFile(httplib::Response& res, const std::string& name, const std::filesystem::path& path) {
    auto file = std::make_shared<std::ifstream>(path, std::ios::binary);
    std::error_code ec;
    auto size = std::filesystem::file_size(path, ec);
    // Checked before the response is touched, so a failure leaves no download headers on it.
    if (!*file || ec) Fail("cannot serve {}: {}", path.string(), ec ? ec.message() : "cannot open it");
    SetDownloadHeaders(res, name);
    // httplib calls this after ServeFile has returned; the captured pointer keeps the stream open
    // until the response lets go of it.
    res.set_content_provider(size, "application/zip", [file](size_t offset, size_t length, httplib::DataSink& sink) {
        char buf[kChunk];
        file->seekg(static_cast<std::streamoff>(offset));
        file->read(buf, static_cast<std::streamsize>(std::min(length, kChunk)));
        auto n = file->gcount();
        if (n <= 0) return false;
        return sink.write(buf, static_cast<size_t>(n));
    });
}

bool WaitForPosts(Timeout limit) {
    auto& q = Posts();
    std::unique_lock g(q.lock);
    // Posts queued during the wait prolong it. Running out of time cancels nothing: the workers
    // carry on.
    return q.changed.wait_for(g, limit, [&] { return q.jobs.empty() && q.busy == 0; });
}

}  // namespace stiltwork::net
