// Requests that would cost the editor more than they are worth, sent through raw sockets to the
// real process: refusals decided from the request head arrive while the client has sent only
// that head, bodies beyond their route's limit are refused, clients that stall hold no thread
// the interface needs and are dropped after a short time-out, an allocation that fails under a
// request is answered like any failure, and the editor never registers itself as a printer.
// After each, the server keeps serving.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/sanitizer.hpp"
#include "support/server_process.hpp"
#include "support/shared_server.hpp"

namespace stiltwork::testing {
namespace {

using namespace std::string_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kAPI = "/api/editor/v1";

// A connection of our own to the server, for requests no ordinary client would send.
class Socket {
  public:
    explicit Socket(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<std::uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    ~Socket() {
        if (fd_ >= 0) ::close(fd_);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    bool Connected() const { return connected_; }
    // False once the server has closed the connection.
    bool Send(std::string_view bytes) {
        while (!bytes.empty()) {
            ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            bytes.remove_prefix(static_cast<size_t>(n));
        }
        return true;
    }
    // Everything the server sends within `seconds`, up to the end of one answer (its head and
    // Content-Length bytes) or the end of the connection. What came after is kept for the next.
    std::string Answer(double seconds) {
        std::string got = std::move(rest_);
        rest_.clear();
        const auto until = Clock::now() + std::chrono::duration<double>(seconds);
        while (Clock::now() < until && AnswerEnd(got) == std::string::npos) {
            pollfd p{fd_, POLLIN, 0};
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
            if (::poll(&p, 1, static_cast<int>(std::max<long long>(left, 1))) <= 0) continue;
            char piece[4096];
            ssize_t n = ::recv(fd_, piece, sizeof piece, 0);
            if (n <= 0) break;
            got.append(piece, static_cast<size_t>(n));
        }
        if (const size_t end = AnswerEnd(got); end != std::string::npos && end < got.size()) {
            rest_ = got.substr(end);
            got.resize(end);
        }
        return got;
    }

  private:
    // Where the first answer in `got` ends, or npos while it is incomplete.
    static size_t AnswerEnd(const std::string& got) {
        const size_t head = got.find("\r\n\r\n");
        if (head == std::string::npos) return std::string::npos;
        const size_t at = got.find("Content-Length: ");
        if (at == std::string::npos || at > head) return got.size();
        const size_t end = head + 4 + std::stoull(got.substr(at + 16));
        return got.size() >= end ? end : std::string::npos;
    }

    std::string rest_;
    int fd_ = -1;
    bool connected_ = false;
};

int StatusOf(const std::string& answer) {
    if (!answer.starts_with("HTTP/1.1 ")) return -1;
    return std::atoi(answer.c_str() + 9);
}

std::string MessageOf(const std::string& answer) {
    const size_t body = answer.find("\r\n\r\n");
    if (body == std::string::npos) return {};
    try {
        return nlohmann::json::parse(answer.substr(body + 4)).value("message", "");
    } catch (const std::exception&) {
        return answer.substr(body + 4);
    }
}

std::uint64_t StatusField(pid_t pid, std::string_view field) {
    std::ifstream status(fmt::format("/proc/{}/status", pid));
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(field)) return std::stoull(line.substr(field.size())) * 1024;
    }
    return 0;
}

// A multipart body of one file part `field` holding `content`.
std::string OnePartForm(const std::string& content, const std::string& field = "file") {
    return "--b\r\nContent-Disposition: form-data; name=\"" + field + "\"; filename=\"x\"\r\n\r\n" + content +
           "\r\n--b--\r\n";
}

// A raw packed mesh of `count` separate triangles stacked 1 mm apart.
std::string StackedTriangles(std::uint32_t count) {
    std::string out;
    auto u32 = [&](std::uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); };
    auto f32 = [&](float v) { out.append(reinterpret_cast<const char*>(&v), 4); };
    u32(count * 12);
    for (std::uint32_t i = 0; i < count * 3; ++i) u32(i);
    u32(count * 36);
    for (std::uint32_t i = 0; i < count; ++i) {
        const float z = static_cast<float>(i);
        f32(0), f32(0), f32(z), f32(10), f32(0), f32(z), f32(0), f32(10), f32(z);
    }
    return out;
}

class RequestLimits : public SharedServer<RequestLimits> {
  protected:
    static int Port() { return server_->Port(); }
    static std::string Origin() { return fmt::format("http://127.0.0.1:{}", Port()); }
    // A poll is answered at once, and the process is alive.
    static void ExpectServing(const std::string& what, double seconds = 2) {
        ASSERT_TRUE(server_->Running()) << what << "\n" << server_->Output();
        Socket poll(Port());
        ASSERT_TRUE(poll.Send(fmt::format("GET {}/progress/alive HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", kAPI)));
        EXPECT_EQ(StatusOf(poll.Answer(seconds)), 200) << what;
    }
};

TEST_F(RequestLimits, RefusalsAreAnsweredFromTheHeadBeforeTheBodyIsSent) {
    const std::string own = "Host: 127.0.0.1\r\n";
    const std::string form = "Content-Type: multipart/form-data; boundary=b\r\n";
    struct Case {
        std::string name;
        std::string head;
        int status;
        std::string message;  // a part of it
    };
    const Case cases[] = {
        {"a cross-site upload of 1 GiB",
         "POST /parse/mesh HTTP/1.1\r\n" + own + "Origin: http://evil.example\r\n" + form +
             "Content-Length: 1073741824\r\n\r\n",
         403, "cross-site request refused"},
        {"a cross-site upload that waits for 100 Continue",
         "POST /parse/mesh HTTP/1.1\r\n" + own + "Origin: null\r\nExpect: 100-continue\r\n" + form +
             "Content-Length: 1073741824\r\n\r\n",
         403, "cross-site request refused"},
        {"a model upload over 1 GiB",
         "POST /parse/mesh HTTP/1.1\r\n" + own + form + "Content-Length: 2147483648\r\n\r\n", 413,
         "request body too large: 2147483648 bytes, this request takes at most 1 GiB"},
        {"a printer record of 5 MiB", "POST /printer/add HTTP/1.1\r\n" + own + form + "Content-Length: 5242880\r\n\r\n",
         413, "this request takes at most 4 MiB"},
        {"a GET with a body", "GET /progress/a HTTP/1.1\r\n" + own + "Content-Length: 1048576\r\n\r\n", 413,
         "this request takes at most 64 KiB"},
        {"a text body where a form belongs",
         "POST /echo HTTP/1.1\r\n" + own + "Content-Type: text/plain\r\nContent-Length: 1000000\r\n\r\n", 415,
         "unsupported content type \"text/plain\": this request takes a multipart form"},
        {"a body in chunks where a form belongs",
         "POST /tight HTTP/1.1\r\n" + own + "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n", 415,
         "unsupported content type"},
        {"an upload to no route", "POST /nothing/here HTTP/1.1\r\n" + own + form + "Content-Length: 1073741824\r\n\r\n",
         404, "Not Found"},
        {"a NUL in Host", "GET /progress/a HTTP/1.1\r\nHost: 127.0.0.1\0.evil.example\r\n\r\n"s, 403, "Forbidden"},
        {"a control character in Host", "GET /progress/a HTTP/1.1\r\nHost: 127.0.0.1\x01x\r\n\r\n", 403, "Forbidden"},
        {"two Hosts", "GET /progress/a HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: evil.example\r\n\r\n", 403, "Forbidden"},
    };
    const std::uint64_t peakBefore = StatusField(server_->Pid(), "VmHWM:");
    for (const auto& k : cases) {
        std::string head = k.head;
        head.insert(head.find(' ') + 1, kAPI);
        Socket s(Port());
        ASSERT_TRUE(s.Connected()) << k.name;
        ASSERT_TRUE(s.Send(head)) << k.name;
        const std::string answer = s.Answer(3);
        EXPECT_EQ(StatusOf(answer), k.status) << k.name << "\n" << answer;
        EXPECT_NE(MessageOf(answer).find(k.message), std::string::npos) << k.name << "\n" << answer;
        EXPECT_EQ(answer.find("100 Continue"), std::string::npos) << k.name;
        EXPECT_EQ(answer.find("EXCEPTION_WHAT"), std::string::npos) << k.name;
        // What the client still sends is thrown away, not kept.
        if (k.head.find("Content-Length: 1073741824") != std::string::npos) {
            const std::string piece(1 << 20, 'x');
            for (int i = 0; i < 64 && s.Send(piece); ++i) {
            }
        }
        ExpectServing(k.name);
    }
    if (!kAddressSanitizer) {
        const std::uint64_t grown = StatusField(server_->Pid(), "VmHWM:") - peakBefore;
        EXPECT_LT(grown, 64u << 20) << "peak resident size grew by " << (grown >> 20) << " MB";
    }
}

TEST_F(RequestLimits, RequestsSentTogetherOnOneConnectionAreEachAnswered) {
    // A small form, an upload too large to wait for whole and a poll in one go: each request is
    // read to its end and no further, so the next one is still there for its turn.
    const std::string small = OnePartForm(R"({"name": "p", "ip": "", "port": "", "UUID": "together"})");
    const std::string upload = OnePartForm(StackedTriangles(3000), "input");
    const std::string form = "Content-Type: multipart/form-data; boundary=b\r\n";
    std::string together =
        fmt::format("POST {}/printer/add HTTP/1.1\r\nHost: 127.0.0.1\r\n{}Content-Length: {}\r\n\r\n{}", kAPI, form,
                    small.size(), small) +
        fmt::format("POST {}/echo HTTP/1.1\r\nHost: 127.0.0.1\r\n{}Content-Length: {}\r\n\r\n{}", kAPI, form,
                    upload.size(), upload) +
        fmt::format("GET {}/progress/together HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", kAPI);
    Socket s(Port());
    ASSERT_TRUE(s.Send(together));
    for (int i = 0; i < 3; ++i) {
        std::string one = s.Answer(3);
        EXPECT_EQ(StatusOf(one), 200) << "answer " << i << ": " << one.substr(0, 200);
    }
    ExpectServing("after requests sent together");
}

TEST_F(RequestLimits, BodiesInChunksAreCutOffAtTheRoutesLimit) {
    Socket s(Port());
    ASSERT_TRUE(
        s.Send(fmt::format("POST {}/printer/add HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: multipart/form-data; "
                           "boundary=b\r\nTransfer-Encoding: chunked\r\n\r\n",
                           kAPI)));
    const std::string chunk = fmt::format("{:x}\r\n{}\r\n", 1 << 20, std::string(1 << 20, 'x'));
    for (int i = 0; i < 6 && s.Send(chunk); ++i) {
    }
    const std::string answer = s.Answer(5);
    EXPECT_EQ(StatusOf(answer), 413) << answer;
    EXPECT_EQ(MessageOf(answer), "request body too large for this request");
    ExpectServing("after a chunked body of 6 MiB");
}

TEST_F(RequestLimits, StalledClientsHoldNoThreadTheInterfaceNeedsAndAreDroppedSoon) {
    constexpr int kStalled = 40;
    std::vector<std::unique_ptr<Socket>> stalled;
    auto stall = [&](const std::string& bytes) {
        auto s = std::make_unique<Socket>(Port());
        ASSERT_TRUE(s->Send(bytes));
        stalled.push_back(std::move(s));
    };
    const auto started = Clock::now();
    for (int i = 0; i < kStalled; ++i) {
        // An upload that announces a megabyte and sends a few bytes of it; a small form that
        // never completes; a head that never ends.
        stall(
            fmt::format("POST {}/echo HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: multipart/form-data; boundary=b\r\n"
                        "Content-Length: 1000000\r\n\r\n--b",
                        kAPI));
        stall(
            fmt::format("POST {}/printer/add HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: multipart/form-data; "
                        "boundary=b\r\nContent-Length: 300\r\n\r\n--b",
                        kAPI));
        stall(fmt::format("GET {}/progress/a HTTP/1.1\r\nHost: 127.0", kAPI));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ExpectServing("with stalled clients");
    // A small form of a request that works.
    Socket small(Port());
    const std::string body = OnePartForm(R"({"name": "p", "ip": "", "port": "", "UUID": "while-stalled"})");
    ASSERT_TRUE(
        small.Send(fmt::format("POST {}/printer/add HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                               "multipart/form-data; boundary=b\r\nContent-Length: {}\r\n\r\n{}",
                               kAPI, body.size(), body)));
    const std::string added = small.Answer(2);
    EXPECT_EQ(StatusOf(added), 200) << added;
    // A refusal does not wait for an upload thread, which the stalled uploads hold.
    Socket crossSite(Port());
    ASSERT_TRUE(crossSite.Send(
        fmt::format("POST {}/parse/mesh HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: http://evil.example\r\n"
                    "Content-Type: multipart/form-data; boundary=b\r\nContent-Length: 1073741824\r\n\r\n",
                    kAPI)));
    EXPECT_EQ(StatusOf(crossSite.Answer(2)), 403);
    // The stalled upload is answered 408 and dropped after the short read time-out.
    const std::string timedOut = stalled.front()->Answer(30);
    const double waited = std::chrono::duration<double>(Clock::now() - started).count();
    EXPECT_EQ(StatusOf(timedOut), 408) << timedOut;
    EXPECT_LT(waited, 20) << "a stalled upload was held for " << waited << " s";
    EXPECT_EQ(stalled.back()->Answer(5), "") << "a head that never ended";
    ExpectServing("after the stalled clients");
}

TEST_F(RequestLimits, TheEditorsOwnAddressIsNoPrinter) {
    auto c = server_->Client();
    const std::string own = fmt::format("127.0.0.1:{}", Port());
    for (const std::string& path :
         {fmt::format("/printer/detail//{}", own), fmt::format("/printer/detail/some-uuid/localhost:{}", Port()),
          fmt::format("/printer/detail//[::1]:{}", Port()), fmt::format("/printer/detail//0.0.0.0:{}", Port())}) {
        auto res = c->Get(kAPI + path);
        ASSERT_TRUE(res) << path;
        EXPECT_EQ(res->status, 500) << path;
        EXPECT_NE(res->body.find("is the address of this editor, not of a printer"), std::string::npos) << res->body;
    }
    // A printer the registry knows, asked for at the editor's address.
    const std::string known = R"({"name": "known", "ip": "192.0.2.7", "port": "80", "UUID": "known-printer"})";
    auto addedKnown =
        c->Post(std::string(kAPI) + "/printer/add", httplib::MultipartFormDataItems{{"file", known, "p.json", ""}});
    ASSERT_EQ(addedKnown->status, 200) << addedKnown->body;
    auto knownHere = c->Get(fmt::format("{}/printer/detail/known-printer/{}", kAPI, own));
    EXPECT_EQ(knownHere->status, 500) << knownHere->body;
    EXPECT_NE(knownHere->body.find("is the address of this editor"), std::string::npos) << knownHere->body;

    const std::string record =
        fmt::format(R"({{"name": "me", "ip": "127.0.0.1", "port": "{}", "UUID": "myself"}})", Port());
    auto add =
        c->Post(std::string(kAPI) + "/printer/add", httplib::MultipartFormDataItems{{"file", record, "p.json", ""}});
    ASSERT_TRUE(add);
    EXPECT_EQ(add->status, 500) << add->body;
    std::ifstream registry(server_->WorkDir() / "db" / "printers.json");
    std::string stored((std::istreambuf_iterator<char>(registry)), {});
    EXPECT_EQ(stored.find("myself"), std::string::npos) << stored;
    ExpectServing("after asking for itself");
}

TEST_F(RequestLimits, AnAllocationThatFailsUnderARequestIsAnsweredAndTheServerGoesOn) {
#if defined(__SANITIZE_THREAD__)
    // Its allocator ends the process when it runs out instead of failing the allocation.
    GTEST_SKIP() << "the thread sanitizer's allocator cannot fail an allocation";
#endif
    if (kAddressSanitizer) GTEST_SKIP() << "the sanitizer reserves more address space than any limit leaves";
    // Room for what the process has now and a little more, not for a 600 MB upload.
    // Only the soft limit, which can be raised again.
    const std::uint64_t size = StatusField(server_->Pid(), "VmSize:");
    rlimit before{};
    ASSERT_EQ(::prlimit(server_->Pid(), RLIMIT_AS, nullptr, &before), 0);
    rlimit limit{size + (400u << 20), before.rlim_max};
    ASSERT_EQ(::prlimit(server_->Pid(), RLIMIT_AS, &limit, nullptr), 0);
    const std::string body = OnePartForm(std::string(600u << 20, 'x'));
    Socket s(Port());
    ASSERT_TRUE(
        s.Send(fmt::format("POST {}/parse/stl HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: multipart/form-data; "
                           "boundary=b\r\nContent-Length: {}\r\n\r\n",
                           kAPI, body.size())));
    // Sent while the answer is awaited: the server answers before it has read all of it.
    std::thread sender([&] { s.Send(body); });
    const std::string answer = s.Answer(60);
    sender.join();
    ASSERT_EQ(::prlimit(server_->Pid(), RLIMIT_AS, &before, nullptr), 0);
    EXPECT_EQ(StatusOf(answer), 500) << answer.substr(0, 300);
    EXPECT_EQ(MessageOf(answer), "not enough memory for this request");
    EXPECT_EQ(answer.find("EXCEPTION_WHAT"), std::string::npos);
    ExpectServing("after running out of memory");
}

}  // namespace
}  // namespace stiltwork::testing
