#include "web/server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <new>

#include "core/error.hpp"
#include "core/log.hpp"
#include "net/own_endpoint.hpp"
#include "web/connection_gate.hpp"
#include "web/cross_site.hpp"
#include "web/request_stream.hpp"
#include "web/worker_pool.hpp"

namespace stiltwork::web {

namespace {

// Set while a request is answered from its head alone: its body, if any, is still unread.
thread_local bool tAnsweredFromHead = false;
// Set when a judging pass admitted the request: a streaming thread serves it.
thread_local bool tHandOver = false;

// On a judging pass, an admitted request is passed on without an answer.
bool HandedOver() {
    auto* stream = RequestStream::Current();
    if (stream == nullptr || !stream->Judging()) return false;
    stream->SwallowWrites();
    tHandOver = true;
    return true;
}

// The library hands each accepted connection to its task queue; ours passes it straight on to
// the connection gate, on the accepting thread, so accepting never waits for a thread.
class HandedOn : public httplib::TaskQueue {
  public:
    void enqueue(std::function<void()> fn) override { fn(); }
    void shutdown() override {}
};

std::string Lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

const char* StatusText(int status) {
    switch (status) {
        case 400: return "Bad Request";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 408: return "Request Timeout";
        case 413: return "Payload Too Large";
        case 414: return "URI Too Long";
        case 415: return "Unsupported Media Type";
        case 416: return "Range Not Satisfiable";
        case 417: return "Expectation Failed";
        case 431: return "Request Header Fields Too Large";
        case 500: return "Internal Server Error";
        default: return status < 500 ? "Bad Request" : "Internal Server Error";
    }
}

}  // namespace

class WebServer::Http : public httplib::Server {
  public:
    Http()
        : whole_(4, kWholeRequestThreads),
          streaming_(4, kConnectionThreads),
          // A request whose body is still coming is first judged from its head by a thread of
          // the whole pool, so that a refusal never waits for a streaming thread (which
          // stalled uploads may all hold), then served by a streaming thread.
          gate_([this](const Arrival& a) { Pass(whole_, a, false); },
                [this](const Arrival& a) { Pass(whole_, a, true); }) {
        new_task_queue = [] { return new HandedOn(); };
    }
    ~Http() override { Shut(); }

    // Ends the waiting connections, then lets the requests being served finish.
    void Shut() {
        gate_.Stop();
        streaming_.Stop();
        whole_.Stop();
    }

  private:
    bool process_and_close_socket(socket_t sock) override {
        // An answer leaves in two writes (head, then body); without this the body would wait
        // for the client to acknowledge the head, which it delays by up to 40 ms.
        int on = 1;
        ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        gate_.Admit(sock);
        return true;
    }

    void Pass(WorkerPool& pool, const Arrival& a, bool judging) {
        if (!pool.Enqueue([this, a, judging] { ServeOne(a, judging); })) ::close(a.fd);
    }

    void ServeOne(const Arrival& a, bool judging) {
        enum class After { Close, Reuse, Drain, Stream } after = After::Close;
        {
            RequestStream stream(a.fd, a.headBytes, kReadTimeout, kWriteTimeout, judging);
            tAnsweredFromHead = false;
            tHandOver = false;
            const bool last = a.served + 1 >= kRequestsPerConnection || !a.framed;
            bool closed = false;
            bool written = false;
            try {
                written = process_request(stream, last, closed, nullptr);
            } catch (const std::exception& e) {
                // Past the handler (writing the answer): the connection is given up.
                log::Add("web", log::Warning, "connection dropped", e.what());
            } catch (...) {
                log::Add("web", log::Warning, "connection dropped");
            }
            const bool unread = tAnsweredFromHead || (a.contentLength > 0 &&
                                                      stream.BodyRead() < static_cast<std::uint64_t>(a.contentLength));
            if (tHandOver) after = After::Stream;
            else if (written && !stream.Broken()) {
                if (unread) after = After::Drain;
                else if (!closed && !last) after = After::Reuse;
            }
        }
        switch (after) {
            case After::Stream: return Pass(streaming_, a, false);
            case After::Reuse: return gate_.Resume(a.fd, a.served + 1);
            case After::Drain:
                // The client may still be sending the body: it gets the answer and the end of
                // the connection, and what it sends meanwhile is thrown away.
                ::shutdown(a.fd, SHUT_WR);
                return gate_.Drain(a.fd);
            case After::Close: ::close(a.fd); return;
        }
    }

    WorkerPool whole_, streaming_;
    ConnectionGate gate_;
};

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
    // "127.0.0.1\0.evil.example" must not pass as 127.0.0.1 to anything that reads up to the NUL.
    if (std::any_of(header.begin(), header.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; })) {
        return false;
    }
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

WebServer::WebServer(std::string address) : address_(std::move(address)), http_(std::make_unique<Http>()) {
    // The library listens with a backlog of 5, which reset connections of a burst after their
    // requests had been read; the listening socket is remembered to widen it after binding.
    // Accepted connections go straight to the connection gate, so the backlog just has to cover
    // the moments the accepting thread is off the processor.
    http_->set_socket_options([this](socket_t sock) {
        httplib::default_socket_options(sock);
        listenSocket_ = sock;
    });
    // What the library states in its Keep-Alive header; the gate keeps to it.
    http_->set_keep_alive_max_count(kRequestsPerConnection);
    http_->set_keep_alive_timeout(std::chrono::duration_cast<std::chrono::seconds>(kKeepAlive).count());
    http_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        if (RefusedFromHead(req, res)) {
            tAnsweredFromHead = true;
            return httplib::Server::HandlerResponse::Handled;
        }
        return HandedOver() ? httplib::Server::HandlerResponse::Handled : httplib::Server::HandlerResponse::Unhandled;
    });
    // A client that waits for "100 Continue" before sending its body hears the refusal instead.
    http_->set_expect_100_continue_handler([this](const httplib::Request& req, httplib::Response& res) {
        if (RefusedFromHead(req, res)) {
            tAnsweredFromHead = true;
            // This answer leaves without the library's own Content-Length.
            res.set_header("Content-Length", std::to_string(res.body.size()));
            return res.status;
        }
        HandedOver();  // the "100 Continue" is sent by the pass that reads the body
        return 100;
    });
    // Answers the library makes itself (a malformed request, a body cut off) in the API's form.
    http_->set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
        if (auto* stream = RequestStream::Current(); stream != nullptr && stream->BodyLimitReached()) {
            ErrorAnswer(res, 413, "request body too large for this request");
            return httplib::Server::HandlerResponse::Handled;
        } else if (stream != nullptr && stream->TimedOut()) {
            ErrorAnswer(res, 408, "the request did not arrive in time");
            return httplib::Server::HandlerResponse::Handled;
        }
        if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
        ErrorAnswer(res, res.status, StatusText(res.status));
        return httplib::Server::HandlerResponse::Handled;
    }));
    // What escapes the route table (reading the body, parsing a form) is answered like a failed
    // handler, without the exception's text in a header.
    http_->set_exception_handler([](const httplib::Request& req, httplib::Response& res, std::exception_ptr ep) {
        try {
            std::rethrow_exception(ep);
        } catch (const std::bad_alloc&) {
            log::Add("web", log::Error, "request failed", req.method, req.path, kOutOfMemory);
            ErrorAnswer(res, 500, kOutOfMemory, ErrorCode::OutOfMemory);
        } catch (const std::exception& e) {
            log::Add("web", log::Error, "request failed", req.method, req.path, e.what());
            ErrorAnswer(res, 500, "Internal Server Error");
        } catch (...) {
            log::Add("web", log::Error, "request failed", req.method, req.path);
            ErrorAnswer(res, 500, "Internal Server Error");
        }
    });
    auto dispatch = [this](const httplib::Request& req, httplib::Response& res) { router_.Dispatch(req, res); };
    http_->Get(".*", dispatch);
    http_->Post(".*", dispatch);
    http_->Put(".*", dispatch);
    http_->Patch(".*", dispatch);
    http_->Delete(".*", dispatch);
    http_->Options(".*", dispatch);
}

WebServer::~WebServer() { Stop(); }

bool WebServer::RefusedFromHead(const httplib::Request& req, httplib::Response& res) const {
    // Two Host headers name no one host: which one a proxy or the browser meant is unknown.
    if (IsLoopbackHost(address_) &&
        (req.get_header_value_count("Host") > 1 || !HostAllowed(WholeHeader(req, "Host")))) {
        ErrorAnswer(res, 403, "Forbidden");
        return true;
    }
    const auto admission = router_.Admit(req, res);
    if (admission.refused) return true;
    if (auto* stream = RequestStream::Current()) stream->LimitBody(admission.bodyLimit);
    return false;
}

int WebServer::Bind(int port) {
    if (port == 0) {
        port_ = http_->bind_to_any_port(address_);
        if (port_ <= 0) Fail("cannot listen on {}: no free port", address_);
    } else {
        if (!http_->bind_to_port(address_, port)) Fail("cannot listen on {}:{}", address_, port);
        port_ = port;
    }
    // Listening again on a listening socket only changes its backlog.
    if (listenSocket_ >= 0) ::listen(listenSocket_, SOMAXCONN);
    net::SetOwnPort(port_);
    return port_;
}

void WebServer::Serve() { http_->listen_after_bind(); }

void WebServer::Start() {
    thread_ = std::thread([this] { Serve(); });
}

void WebServer::Wait() {
    if (thread_.joinable()) thread_.join();
}

void WebServer::Stop() {
    http_->stop();
    if (thread_.joinable()) thread_.join();
}

}  // namespace stiltwork::web
