#include "web/server.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

#include <sys/socket.h>

#include "core/error.hpp"

namespace stiltwork::web {

namespace {

constexpr time_t kTimeoutSeconds = 600;

// A fixed set of connection threads. A burst of connections waits here for a free thread instead of each one getting a thread of its own,
// which let a burst of a few hundred uploads exhaust the process's threads and memory. The
// interface keeps at most a handful of connections open, so its progress polls always find a
// thread while long requests run.
class ConnectionPool : public httplib::TaskQueue {
public:
    explicit ConnectionPool(int threads) {
        for (int i = 0; i < threads; ++i) workers_.emplace_back([this] { Work(); });
    }
    ~ConnectionPool() override { shutdown(); }

    void enqueue(std::function<void()> fn) override {
        {
            std::lock_guard g(lock_);
            waiting_.push_back(std::move(fn));
        }
        wake_.notify_one();
    }

    // Finishes the connections already accepted, then ends the threads.
    void shutdown() override {
        {
            std::lock_guard g(lock_);
            stopping_ = true;
        }
        wake_.notify_all();
        for (auto& t : workers_)
            if (t.joinable()) t.join();
    }

private:
    void Work() {
        for (;;) {
            std::function<void()> fn;
            {
                std::unique_lock g(lock_);
                wake_.wait(g, [&] { return stopping_ || !waiting_.empty(); });
                if (waiting_.empty()) return;
                fn = std::move(waiting_.front());
                waiting_.pop_front();
            }
            try {
                fn();
            } catch (...) {
                // The connection is lost; the server goes on.
            }
        }
    }

    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> waiting_;
    std::vector<std::thread> workers_;
    bool stopping_ = false;
};

std::string Lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

}  // namespace

bool IsLoopbackHost(std::string_view host) {
    std::string name = Lower(host);
    if (name == "localhost") return true;
    in_addr v4{};
    if (inet_pton(AF_INET, name.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (inet_pton(AF_INET6, name.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
    return false;
}

bool HostAllowed(std::string_view header) {
    if (header.empty()) return true;
    std::string_view host = header;
    if (host.starts_with('[')) {
        size_t close = host.find(']');
        if (close == std::string_view::npos) return false;
        std::string_view rest = host.substr(close + 1);
        if (!rest.empty() && !rest.starts_with(':')) return false;
        host = host.substr(1, close - 1);
    } else if (size_t colon = host.find(':'); colon != std::string_view::npos) {
        host = host.substr(0, colon);
    }
    return IsLoopbackHost(host);
}

WebServer::WebServer(std::string address) : address_(std::move(address)) {
    server_.new_task_queue = [] { return new ConnectionPool(kConnectionThreads); };
    // The library listens with a backlog of 5, which reset connections of a burst after their
    // requests had been read; the listening socket is remembered to widen it after binding.
    // Accepted connections only wait in the pool's queue, so the backlog just has to cover the
    // moments the accepting thread is off the processor: a backlog as small as the pool dropped
    // the connection requests of a burst of 200 uploads on a busy machine, and their clients
    // gave up before the kernel's retries got through.
    server_.set_socket_options([this](socket_t sock) {
        httplib::default_socket_options(sock);
        listenSocket_ = sock;
    });
    server_.set_read_timeout(kTimeoutSeconds, 0);
    server_.set_write_timeout(kTimeoutSeconds, 0);
    if (IsLoopbackHost(address_)) {
        server_.set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
            if (HostAllowed(req.get_header_value("Host"))) return httplib::Server::HandlerResponse::Unhandled;
            ErrorAnswer(res, 403, "Forbidden");
            return httplib::Server::HandlerResponse::Handled;
        });
    }
    auto dispatch = [this](const httplib::Request& req, httplib::Response& res) { router_.Dispatch(req, res); };
    server_.Get(".*", dispatch);
    server_.Post(".*", dispatch);
    server_.Put(".*", dispatch);
    server_.Patch(".*", dispatch);
    server_.Delete(".*", dispatch);
    server_.Options(".*", dispatch);
}

WebServer::~WebServer() { Stop(); }

int WebServer::Bind(int port) {
    if (port == 0) {
        port_ = server_.bind_to_any_port(address_);
        if (port_ <= 0) Fail("cannot listen on {}: no free port", address_);
    } else {
        if (!server_.bind_to_port(address_, port)) Fail("cannot listen on {}:{}", address_, port);
        port_ = port;
    }
    // Listening again on a listening socket only changes its backlog.
    if (listenSocket_ >= 0) ::listen(listenSocket_, SOMAXCONN);
    return port_;
}

void WebServer::Serve() { server_.listen_after_bind(); }

void WebServer::Start() {
    thread_ = std::thread([this] { Serve(); });
}

void WebServer::Wait() {
    if (thread_.joinable()) thread_.join();
}

void WebServer::Stop() {
    server_.stop();
    if (thread_.joinable()) thread_.join();
}

}  // namespace stiltwork::web
