/*
 * Reads and writes one request over a socket, with time-outs and a limit on the body. The
 * constructor takes the head from bytes that have already arrived, and read hands those out before
 * it turns to the socket. A judging stream only peeks at the head and never reads further, so the
 * bytes stay in the socket for a later reader. Failures past the head are kept in flags beside the
 * returned -1 or 0.
 */
#include "web/request_stream.hpp"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

namespace stiltwork::web {

namespace {

// The innermost stream alive on this thread. Each stream saves the previous one in outer_ and puts
// it back when destroyed, so streams must end on their own thread in reverse order.
thread_local RequestStream* tCurrent = nullptr;

// Waits until the socket is ready for `events`; false on time-out or error.
bool WaitFor(int fd, short events, int timeoutMs) {
    pollfd p{fd, events, 0};
    for (;;) {
        int n = ::poll(&p, 1, timeoutMs);
        if (n < 0 && errno == EINTR) continue;
        // A hang-up or socket error counts as ready: the recv or send that follows then reports
        // it.
        return n > 0 && (p.revents & (events | POLLHUP | POLLERR)) != 0;
    }
}

// The numeric flags avoid a name lookup, which could block. On failure ip and port keep their old
// values.
void AddressOf(const sockaddr_storage& addr, socklen_t len, std::string& ip, int& port) {
    char host[NI_MAXHOST] = "";
    char serv[NI_MAXSERV] = "";
    if (::getnameinfo(reinterpret_cast<const sockaddr*>(&addr), len, host, sizeof host, serv, sizeof serv,
                      NI_NUMERICHOST | NI_NUMERICSERV) == 0) {
        ip = host;
        port = std::atoi(serv);
    }
}

}  // namespace

RequestStream::RequestStream(int fd, std::size_t headBytes, std::chrono::milliseconds readTimeout,
                             std::chrono::milliseconds writeTimeout, bool judging)
    : fd_(fd),
      readTimeoutMs_(static_cast<int>(readTimeout.count())),
      writeTimeoutMs_(static_cast<int>(writeTimeout.count())),
      judging_(judging),
      outer_(tCurrent) {
    head_.resize(headBytes);
    std::size_t got = 0;
    while (got < headBytes) {
        // A peek always starts at the beginning: it takes the whole head at once or nothing.
        ssize_t n = judging_ ? ::recv(fd_, head_.data(), headBytes, MSG_DONTWAIT | MSG_PEEK)
                             : ::recv(fd_, head_.data() + got, headBytes - got, MSG_DONTWAIT);
        // A short peek counts as nothing and ends the loop: with 300 of 500 bytes there, the head
        // stays empty.
        if (judging_ && n >= 0 && static_cast<std::size_t>(n) < headBytes) n = 0;
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    head_.resize(got);
    tCurrent = this;
}

RequestStream::~RequestStream() { tCurrent = outer_; }

RequestStream* RequestStream::Current() { return tCurrent; }

bool RequestStream::is_readable() const {
    if (headAt_ < head_.size()) return true;
    if (judging_) return false;
    if (WaitFor(fd_, POLLIN, readTimeoutMs_)) return true;
    broken_ = timedOut_ = true;
    return false;
}

bool RequestStream::is_writable() const {
    if (WaitFor(fd_, POLLOUT, writeTimeoutMs_)) return true;
    broken_ = true;
    return false;
}

// One call never mixes head and socket bytes, so it may return less than asked. Only socket bytes
// count towards bodyLimit_.
ssize_t RequestStream::read(char* ptr, size_t size) {
    if (headAt_ < head_.size()) {
        size_t n = std::min(size, head_.size() - headAt_);
        std::copy_n(head_.data() + headAt_, n, ptr);
        headAt_ += n;
        return static_cast<ssize_t>(n);
    }
    if (judging_) return -1;
    // Trips on the read after the limit, so a body of exactly bodyLimit_ bytes still arrives
    // whole.
    if (bodyRead_ >= bodyLimit_) {
        bodyLimitReached_ = true;
        broken_ = true;
        return -1;
    }
    size = static_cast<size_t>(std::min<std::uint64_t>(size, bodyLimit_ - bodyRead_));
    for (;;) {
        if (!is_readable()) return -1;
        ssize_t n = ::recv(fd_, ptr, size, MSG_DONTWAIT);
        // Readiness can be gone by the time recv runs; the loop then waits again.
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (n <= 0) {
            broken_ = true;
            return n < 0 ? -1 : 0;
        }
        bodyRead_ += static_cast<std::uint64_t>(n);
        if (TooSlow()) return -1;
        return n;
    }
}

// The poll time-out restarts with each read, so a trickle of bytes would never trip it; this
// checks the average rate instead. The first readTimeoutMs_ are free: with 5000 ms allowed and
// 7000 elapsed, two seconds' worth at the slowest rate must have arrived.
bool RequestStream::TooSlow() {
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_);
    const auto late = elapsed.count() - readTimeoutMs_;
    if (late <= 0 || bodyRead_ >= static_cast<std::uint64_t>(late) * kSlowestBodyBytesPerSecond / 1000) return false;
    broken_ = timedOut_ = true;
    return true;
}

ssize_t RequestStream::write(const char* ptr, size_t size) {
    // Claims full success, so the caller carries on although nothing is sent.
    if (swallow_) return static_cast<ssize_t>(size);
    for (;;) {
        if (!is_writable()) return -1;
        // MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE. The send may be
        // partial, and the caller must send the rest.
        ssize_t n = ::send(fd_, ptr, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (n < 0) broken_ = true;
        return n;
    }
}

void RequestStream::get_remote_ip_and_port(std::string& ip, int& port) const {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) AddressOf(addr, len, ip, port);
}

void RequestStream::get_local_ip_and_port(std::string& ip, int& port) const {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) AddressOf(addr, len, ip, port);
}

}  // namespace stiltwork::web
