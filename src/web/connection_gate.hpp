#pragma once
// Where connections wait without holding a thread. A connection thread reads from its client
// and can only wait; a client that sends half a request and stalls would hold it for the read
// time-out, and enough of them would hold every thread. So a new connection, and a kept-alive
// one between its requests, waits here, watched by one thread, until the client has sent the
// whole request head; a request that fits the socket's buffer whole (at most kWholeRequestBytes
// with its head) also waits for its body. Then it goes on:
//   - complete (a head, and the whole small body if any): to the `whole` pool, whose threads
//     never wait for the client while reading;
//   - with a body still to come (an upload, a body in chunks, an "Expect: 100-continue"): to
//     the `streaming` pool, whose threads read it under the read time-out.
// So clients that stall can only hold threads of the streaming pool, and polls and small
// requests are still answered.
//
// A head not complete within its time-out (kHeadTimeout for a new connection, kKeepAlive
// between requests) or longer than kMaxHeadBytes ends the connection. A connection whose
// request was answered without its body being read (a refusal from the headers) is drained
// here for a moment so the client sees the answer, then closed. At most kMaxWaiting
// connections wait; a newcomer beyond that pushes out the one that has waited longest.
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace stiltwork::web {

inline constexpr std::chrono::milliseconds kHeadTimeout{10000};
inline constexpr std::chrono::milliseconds kKeepAlive{5000};
inline constexpr std::chrono::milliseconds kDrainTime{2000};
inline constexpr std::size_t kMaxHeadBytes = 64 << 10;
inline constexpr std::uint64_t kWholeRequestBytes = 32 << 10;
inline constexpr std::uint64_t kMaxDrainBytes = 16 << 20;
inline constexpr std::size_t kMaxWaiting = 2048;

// A connection whose request head has arrived.
struct Arrival {
    int fd = -1;
    std::size_t headBytes = 0;
    // The announced body size; -1 for a body in chunks.
    std::int64_t contentLength = 0;
    int served = 0;  // requests answered before on this connection
    // Whether the head says where the request ends (no Content-Length, one valid one, or
    // chunks); a connection whose request has no clear end is not used again.
    bool framed = true;
};

class ConnectionGate {
  public:
    using Deliver = std::function<void(const Arrival&)>;
    ConnectionGate(Deliver whole, Deliver streaming);
    ~ConnectionGate() { Stop(); }
    ConnectionGate(const ConnectionGate&) = delete;
    ConnectionGate& operator=(const ConnectionGate&) = delete;

    // A new connection. The gate owns the socket from now on, until it delivers it.
    void Admit(int fd);
    // A connection whose request has been answered and that may carry another.
    void Resume(int fd, int served);
    // A connection answered before its body was read: discards what the client still sends
    // for a moment, then closes. The caller has shut down its sending side.
    void Drain(int fd);
    // Closes every waiting connection and ends the thread.
    void Stop();

  private:
    enum class State { Head, Body, Drain };
    struct Entry {
        State state = State::Head;
        std::chrono::steady_clock::time_point since, deadline;
        int served = 0;
    };
    struct Pending {
        int fd;
        Entry entry;
    };

    void Add(int fd, Entry entry);
    void Run();
    void Watch(int fd, const Entry& entry);
    // Looks at what the client has sent; delivers or closes the connection when it can.
    void Check(int fd);
    void CheckDrain(int fd, Entry& entry);
    void Close(int fd);
    void Hand(int fd, const Arrival& arrival, bool whole);
    void Expire();
    void MakeRoom();

    Deliver whole_, streaming_;
    int epoll_ = -1;
    int wake_ = -1;
    std::mutex lock_;
    std::vector<Pending> pending_;
    bool stopping_ = false;
    // Only the gate's thread touches these.
    std::unordered_map<int, Entry> waiting_;
    std::unordered_map<int, std::uint64_t> drained_;
    std::thread thread_;
};

}  // namespace stiltwork::web
