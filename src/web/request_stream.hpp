#pragma once
// One request's bytes as the HTTP library reads them from a connection. The request head is
// already complete in the socket when a connection thread takes it (connection_gate.hpp waits
// for it), so it is taken in one read; everything after it is read exactly as asked, never
// beyond, so the next request on the connection stays in the socket for the gate to wait for.
//
// Every wait for the client is bounded: a read or write that makes no progress within its
// time-out fails, and the connection is dropped; so does a body that trickles in (after a grace
// of one read time-out, it must average kSlowestBodyBytesPerSecond), which would otherwise hold
// a connection thread with one byte per time-out. A body may be cut off at a limit (a route's
// largest body, for bodies sent in chunks whose size no header announces).
#include <httplib.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>

namespace stiltwork::web {

inline constexpr std::uint64_t kSlowestBodyBytesPerSecond = 16 << 10;

class RequestStream : public httplib::Stream {
  public:
    // A judging stream (`judging`) only looks at the head, leaving it in the socket, and reads
    // nothing after it: the request is judged from its head on a thread that must never wait
    // for the client, and then served again, by a thread that may.
    RequestStream(int fd, std::size_t headBytes, std::chrono::milliseconds readTimeout,
                  std::chrono::milliseconds writeTimeout, bool judging = false);
    ~RequestStream() override;
    RequestStream(const RequestStream&) = delete;
    RequestStream& operator=(const RequestStream&) = delete;

    bool is_readable() const override;
    bool is_writable() const override;
    ssize_t read(char* ptr, size_t size) override;
    ssize_t write(const char* ptr, size_t size) override;
    void get_remote_ip_and_port(std::string& ip, int& port) const override;
    void get_local_ip_and_port(std::string& ip, int& port) const override;
    socket_t socket() const override { return fd_; }

    // Reads of the body past this many bytes fail.
    void LimitBody(std::uint64_t bytes) { bodyLimit_ = bytes; }
    bool BodyLimitReached() const { return bodyLimitReached_; }
    // Body bytes read so far (what followed the head).
    std::uint64_t BodyRead() const { return bodyRead_; }
    // A read or write failed or waited past its time-out: the connection is not reused.
    bool Broken() const { return broken_; }
    // The client sent nothing within the read time-out, or its body came too slowly.
    bool TimedOut() const { return timedOut_; }

    bool Judging() const { return judging_; }
    // From now on, what is written is thrown away: the answer of a judging pass that admitted
    // the request, which is answered by the pass that serves it.
    void SwallowWrites() { swallow_ = true; }

    // The stream of the request the calling thread serves, or nullptr.
    static RequestStream* Current();

  private:
    bool TooSlow();

    int fd_;
    std::string head_;
    std::size_t headAt_ = 0;
    int readTimeoutMs_;
    int writeTimeoutMs_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::uint64_t bodyRead_ = 0;
    std::uint64_t bodyLimit_ = std::numeric_limits<std::uint64_t>::max();
    bool bodyLimitReached_ = false;
    mutable bool broken_ = false;
    mutable bool timedOut_ = false;
    bool judging_;
    bool swallow_ = false;
    RequestStream* outer_;
};

}  // namespace stiltwork::web
