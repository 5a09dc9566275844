/*
 * Holds sockets on one epoll thread until their request can be passed on, and closes those that
 * run late. Admit, Resume and Drain queue an entry in pending_ under lock_ and write to wake_. Run
 * then moves it to waiting_, which needs no lock because that thread alone uses it. Check peeks at
 * the bytes that have come and decides between waiting, Hand and Close. Peeking consumes nothing,
 * so the receiver of an Arrival reads the request from its first byte.
 */
#include "web/connection_gate.hpp"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <string_view>

#include "core/error.hpp"
#include "core/log.hpp"

namespace stiltwork::web {

namespace {

using Clock = std::chrono::steady_clock;

bool SameText(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// The length of the request head (through its empty line), or 0 while it is incomplete.
std::size_t HeadLength(std::string_view bytes) {
    // The empty line may be "\n" or "\r\n". In "GET / HTTP/1.1\r\n\r\n" the first '\n' is at 15
    // and bytes 16 and 17 are "\r\n", so the length is 18.
    for (std::size_t at = bytes.find('\n'); at != std::string_view::npos; at = bytes.find('\n', at + 1)) {
        std::size_t next = at + 1;
        if (next < bytes.size() && bytes[next] == '\n') return next + 1;
        if (next + 1 < bytes.size() && bytes[next] == '\r' && bytes[next + 1] == '\n') return next + 2;
    }
    return 0;
}

struct HeadFacts {
    std::int64_t contentLength = 0;
    bool streamed = false;  // the body comes in chunks, or only after "100 Continue"
    bool framed = true;
};

HeadFacts ReadHead(std::string_view head) {
    HeadFacts facts;
    int lengths = 0;
    // Starting at the first '\n' skips the request line.
    std::size_t at = head.find('\n');
    while (at != std::string_view::npos && at + 1 < head.size()) {
        std::size_t end = head.find('\n', at + 1);
        std::string_view line =
            head.substr(at + 1, end == std::string_view::npos ? std::string_view::npos : end - at - 1);
        at = end;
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string_view name = line.substr(0, colon);
        std::string_view value = Trim(line.substr(colon + 1));
        if (SameText(name, "Content-Length")) {
            // Counted because two lengths make the request unframed, even when they agree.
            ++lengths;
            std::uint64_t n = 0;
            auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
            // The whole value must be digits, so "5, 5" and "+5" are refused. The bound keeps
            // accepted values within the signed type and leaves room for Check to add the head's
            // length.
            if (ec != std::errc() || ptr != value.data() + value.size() || value.empty() || n > (1ull << 62)) {
                facts.framed = false;
            }
            facts.contentLength = static_cast<std::int64_t>(n);
        } else if (SameText(name, "Transfer-Encoding")) {
            facts.streamed = true;
            facts.contentLength = -1;
            if (!SameText(value, "chunked")) facts.framed = false;
        } else if (SameText(name, "Expect")) {
            facts.streamed = true;
        }
    }
    if (lengths > 1 || (lengths == 1 && facts.contentLength < 0)) facts.framed = false;
    // Keeps Check from waiting for a body whose length is not known for certain.
    if (!facts.framed) facts.streamed = true;
    return facts;
}

// The answer to a head that does not end within kMaxHeadBytes.
constexpr std::string_view kHeadTooLarge =
    "HTTP/1.1 431 Request Header Fields Too Large\r\nConnection: close\r\nContent-Type: application/json\r\n"
    "Content-Length: 48\r\n\r\n{\"message\":\"the request head is over 64 KiB long\"}";

}  // namespace

ConnectionGate::ConnectionGate(Deliver whole, Deliver streaming)
    : whole_(std::move(whole)), streaming_(std::move(streaming)) {
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (epoll_ < 0 || wake_ < 0) Fail("cannot watch connections: {}", std::strerror(errno));
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = wake_;
    ::epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &ev);
    thread_ = std::thread([this] { Run(); });
}

void ConnectionGate::Stop() {
    {
        std::lock_guard g(lock_);
        // A later call, such as the destructor's after an explicit Stop, finds the thread joined
        // and has nothing left to do.
        if (stopping_ && !thread_.joinable()) return;
        stopping_ = true;
    }
    std::uint64_t one = 1;
    if (wake_ >= 0) (void)!::write(wake_, &one, sizeof one);
    if (thread_.joinable()) thread_.join();
    std::lock_guard g(lock_);
    // Run closes the sockets in waiting_; those it never picked up are closed here, after the
    // join.
    for (auto& p : pending_) ::close(p.fd);
    pending_.clear();
    if (epoll_ >= 0) ::close(epoll_);
    if (wake_ >= 0) ::close(wake_);
    epoll_ = wake_ = -1;
}

void ConnectionGate::Add(int fd, Entry entry) {
    std::lock_guard g(lock_);
    // The gate already owns the socket, and no thread will pick it up any more.
    if (stopping_) {
        ::close(fd);
        return;
    }
    pending_.push_back({fd, entry});
    // Under the lock: Stop closes the wake-up descriptor only after it has set stopping_.
    std::uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
}

void ConnectionGate::Admit(int fd) {
    const auto now = Clock::now();
    Add(fd, {State::Head, now, now + kHeadTimeout, 0});
}

void ConnectionGate::Resume(int fd, int served) {
    const auto now = Clock::now();
    Add(fd, {State::Head, now, now + kKeepAlive, served});
}

void ConnectionGate::Drain(int fd) {
    const auto now = Clock::now();
    Add(fd, {State::Drain, now, now + kDrainTime, 0});
}

void ConnectionGate::Run() {
    constexpr int kEvents = 64;
    epoll_event events[kEvents];
    for (;;) {
        // The 250 ms limit lets Expire run even when no socket stirs. After a signal n is -1 and
        // the event loop below is skipped.
        int n = ::epoll_wait(epoll_, events, kEvents, 250);
        std::vector<Pending> arrived;
        {
            std::lock_guard g(lock_);
            if (stopping_) break;
            // Swapped out so that the lock is free while sockets are delivered; a Deliver that
            // called Resume or Drain on this thread would otherwise deadlock.
            arrived.swap(pending_);
        }
        for (int i = 0; i < n; ++i) {
            const int fd = events[i].data.fd;
            if (fd == wake_) {
                // Resets the counter. wake_ is level-triggered, so left unread it would make
                // epoll_wait return at once each time.
                std::uint64_t count;
                (void)!::read(wake_, &count, sizeof count);
                continue;
            }
            if (waiting_.count(fd) != 0) Check(fd);
        }
        for (auto& p : arrived) Watch(p.fd, p.entry);
        Expire();
    }
    for (auto& [fd, entry] : waiting_) ::close(fd);
    waiting_.clear();
    drained_.clear();
}

void ConnectionGate::Watch(int fd, const Entry& entry) {
    if (waiting_.size() >= kMaxWaiting) MakeRoom();
    epoll_event ev{};
    // Edge-triggered: the gate hears of each new piece of the request once, and looks at all
    // that has come so far.
    ev.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
    ev.data.fd = fd;
    // A socket that cannot be watched is not in waiting_ yet, so Expire would not find it later.
    if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev) != 0) {
        ::close(fd);
        return;
    }
    waiting_[fd] = entry;
    Check(fd);
}

void ConnectionGate::Close(int fd) {
    ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
    waiting_.erase(fd);
    // A count left behind would pass to a later connection with the same descriptor number.
    // References into either map end here, so callers return right after Close.
    drained_.erase(fd);
    ::close(fd);
}

void ConnectionGate::Hand(int fd, const Arrival& arrival, bool whole) {
    ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
    // Forgotten before the call, since the receiver may close the socket and its number may soon
    // belong to a new connection.
    waiting_.erase(fd);
    // An exception leaving the gate's thread would end the process.
    try {
        (whole ? whole_ : streaming_)(arrival);
    } catch (const std::exception& e) {
        log::Add("web", log::Error, "cannot serve a connection", e.what());
        ::close(fd);
    }
}

void ConnectionGate::Check(int fd) {
    auto it = waiting_.find(fd);
    if (it == waiting_.end()) return;
    Entry& entry = it->second;
    if (entry.state == State::Drain) return CheckDrain(fd, entry);
    static thread_local std::string buffer(kMaxHeadBytes, '\0');
    ssize_t n = ::recv(fd, buffer.data(), buffer.size(), MSG_PEEK | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    if (n <= 0) return Close(fd);  // the client went away (or closed an idle kept-alive connection)
    std::string_view bytes(buffer.data(), static_cast<std::size_t>(n));
    const std::size_t head = HeadLength(bytes);
    if (head == 0) {
        // The buffer holds exactly kMaxHeadBytes, so a full one without an empty line means the
        // head is too long.
        if (bytes.size() >= kMaxHeadBytes) {
            (void)!::send(fd, kHeadTooLarge.data(), kHeadTooLarge.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            Close(fd);
        }
        return;
    }
    const HeadFacts facts = ReadHead(bytes.substr(0, head));
    Arrival arrival{fd, head, facts.contentLength, entry.served, facts.framed};
    if (facts.streamed) return Hand(fd, arrival, false);
    // FIONREAD counts the unread bytes, and the peeked head is still among them. With a 200-byte
    // head and a Content-Length of 1000, 900 queued bytes keep waiting and 1200 go to whole_.
    int queued = 0;
    if (::ioctl(fd, FIONREAD, &queued) != 0) return Close(fd);
    const auto needed = static_cast<std::uint64_t>(head) + static_cast<std::uint64_t>(facts.contentLength);
    if (static_cast<std::uint64_t>(queued) >= needed) return Hand(fd, arrival, true);
    // Tested after the queued bytes, so a large request that has already arrived still goes to
    // whole_. Otherwise a 500-byte head with a 40000-byte body exceeds 32768 and is streamed.
    if (needed > kWholeRequestBytes) return Hand(fd, arrival, false);
    // Done once: further pieces of the body do not move the deadline again.
    if (entry.state == State::Head) {
        // The body gets a read time-out of its own from here.
        entry.state = State::Body;
        entry.deadline = Clock::now() + kHeadTimeout;
    }
}

void ConnectionGate::CheckDrain(int fd, Entry&) {
    static thread_local char sink[1 << 16];
    std::uint64_t& total = drained_[fd];
    // Reads until the socket is empty, because edge-triggered watching does not announce leftover
    // bytes again.
    for (;;) {
        ssize_t n = ::recv(fd, sink, sizeof sink, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (n <= 0) return Close(fd);
        total += static_cast<std::uint64_t>(n);
        if (total > kMaxDrainBytes) return Close(fd);
    }
}

void ConnectionGate::Expire() {
    const auto now = Clock::now();
    // Collected first, since Close erases from the map being walked.
    std::vector<int> late;
    for (const auto& [fd, entry] : waiting_)
        if (entry.deadline <= now) late.push_back(fd);
    for (int fd : late) Close(fd);
}

void ConnectionGate::MakeRoom() {
    // Ranked by since, which the change to State::Body leaves alone, so a connection keeps its age
    // while its body arrives.
    auto oldest = std::min_element(waiting_.begin(), waiting_.end(),
                                   [](const auto& a, const auto& b) { return a.second.since < b.second.since; });
    if (oldest != waiting_.end()) Close(oldest->first);
}

}  // namespace stiltwork::web
