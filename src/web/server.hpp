#pragma once
// The editor's HTTP server: cpp-httplib's request handling behind connection threads of our
// own, and the route table of router.hpp behind it.
//
// Connections wait for their request head in the connection gate (connection_gate.hpp), which
// holds no thread for them. A request that has fully arrived is served by a thread of the
// `whole` pool (up to kWholeRequestThreads), one whose body is still coming (an upload) by a
// thread of the streaming pool (up to kConnectionThreads), which reads it with a short time-out
// (kReadTimeout per wait). So clients that stall can hold at most the streaming threads, and
// the interface's progress polls and small requests are answered while they do; a long request
// (slicing, supports) holds the thread that serves it until it is done, as before.
//
// Every request is first judged from its head alone (the Host check below and Router::Admit),
// before any of its body is read; a refused one is answered at once and its connection is then
// drained and closed. A body in chunks is cut off at its route's limit. No answer carries the
// text of an exception: failures become the API's {"message": ...} answer.
//
// It listens on the loopback address unless told otherwise. While it does, a request whose
// Host header names anything but a loopback address or "localhost" is refused with 403: a web
// page from elsewhere that rebinds its own name to 127.0.0.1 cannot drive the editor.
#include <httplib.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "web/router.hpp"

namespace stiltwork::web {

inline constexpr const char* kLoopback = "127.0.0.1";
// Requests whose body is still coming, served at once; further ones wait.
inline constexpr int kConnectionThreads = 32;
// Requests that have fully arrived, served at once.
inline constexpr int kWholeRequestThreads = 128;
// How long the server waits for a client that sends or takes nothing.
inline constexpr std::chrono::milliseconds kReadTimeout{10000};
inline constexpr std::chrono::milliseconds kWriteTimeout{30000};
// Requests served on one connection before it is closed.
inline constexpr int kRequestsPerConnection = 100;

class WebServer {
  public:
    explicit WebServer(std::string address = kLoopback);
    ~WebServer();
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    Router& Routes() { return router_; }

    // Binds to the port, or to a free port the system picks when port is 0. Returns the port;
    // throws Error when it cannot listen.
    int Bind(int port);
    int Port() const { return port_; }
    const std::string& Address() const { return address_; }

    // Serves on the calling thread until Stop.
    void Serve();
    // Serves on a thread of its own.
    void Start();
    // Blocks until the server started by Start ends.
    void Wait();
    void Stop();

  private:
    class Http;
    // True when the request is refused from its head; `res` then holds the answer.
    bool RefusedFromHead(const httplib::Request& req, httplib::Response& res) const;

    std::string address_;
    int port_ = 0;
    Router router_;
    std::unique_ptr<Http> http_;
    std::thread thread_;
    int listenSocket_ = -1;
};

// True for "localhost", 127.0.0.0/8 and ::1.
bool IsLoopbackHost(std::string_view host);
// Whether a request with this Host header may reach a server listening on loopback: the
// header's host part (port and IPv6 brackets removed) must be a loopback name, and the header
// holds no control character. A missing header passes (only browsers are steered by DNS, and
// they always send one).
bool HostAllowed(std::string_view hostHeader);

}  // namespace stiltwork::web
