#pragma once
// The editor's HTTP server: cpp-httplib with a fixed pool of kConnectionThreads connection
// threads behind a queue of accepted connections (a burst of requests waits for a thread; a long
// request never blocks the /progress polls of the interface, which needs only a few), read and
// write time-outs of 600 s, and the route table of router.hpp behind it.
//
// It listens on the loopback address unless told otherwise. While it does, a request whose
// Host header names anything but a loopback address or "localhost" is refused with 403: a web
// page from elsewhere that rebinds its own name to 127.0.0.1 cannot drive the editor.
#include <httplib.h>

#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "web/router.hpp"

namespace stiltwork::web {

inline constexpr const char* kLoopback = "127.0.0.1";
// Connections served at once; further ones wait.
inline constexpr int kConnectionThreads = 32;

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
    std::string address_;
    int port_ = 0;
    Router router_;
    httplib::Server server_;
    std::thread thread_;
    int listenSocket_ = -1;
};

// True for "localhost", 127.0.0.0/8 and ::1.
bool IsLoopbackHost(std::string_view host);
// Whether a request with this Host header may reach a server listening on loopback: the
// header's host part (port and IPv6 brackets removed) must be a loopback name. A missing
// header passes (only browsers are steered by DNS, and they always send one).
bool HostAllowed(std::string_view hostHeader);

}  // namespace stiltwork::web
