#include "web/server.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <mutex>

#include "core/error.hpp"

namespace stiltwork::web {

namespace {

constexpr time_t kTimeoutSeconds = 600;

// Runs every connection on a thread of its own, so no request waits for a free worker.
// Shutdown waits until the running connections are done.
class ThreadPerConnection : public httplib::TaskQueue {
public:
    void enqueue(std::function<void()> fn) override {
        {
            std::lock_guard g(lock_);
            ++active_;
        }
        std::thread([this, fn = std::move(fn)] {
            try {
                fn();
            } catch (...) {
                // The connection is lost; the server goes on.
            }
            std::lock_guard g(lock_);
            if (--active_ == 0) idle_.notify_all();
        }).detach();
    }

    void shutdown() override {
        std::unique_lock g(lock_);
        idle_.wait(g, [&] { return active_ == 0; });
    }

private:
    std::mutex lock_;
    std::condition_variable idle_;
    int active_ = 0;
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
    server_.new_task_queue = [] { return new ThreadPerConnection(); };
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
