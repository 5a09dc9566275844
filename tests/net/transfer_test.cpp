/*
 * Runs downloads, JSON fetches, background posts and zip answers against a real HTTP server on the
 * loopback address. A test that needs a peer builds its own server, registers handlers and then
 * calls the client functions by URL, while tests of failed connections use a port that was just
 * closed. Background posts hand no result to the caller, so their outcome is seen through promises
 * set in the handlers or through the shared log, which has to be reset first.
 */
#include "net/transfer.hpp"

#include "core/log.hpp"
#include "support/paths.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace stiltwork::net {
namespace {

using namespace std::chrono_literals;

// A real HTTP server on the loopback address and an ephemeral port, inside the test process.
class Loopback {
  public:
    // Binding happens before the thread starts, so port_ is known by the time a URL is built.
    // Waiting for is_running keeps a request, or the destructor's stop(), from coming before the
    // server listens.
    Loopback() {
        port_ = server.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server.listen_after_bind(); });
        while (!server.is_running()) std::this_thread::sleep_for(1ms);
    }
    // The flag is set first because handlers may be looping until they see it, and a handler that
    // never returns would keep join() waiting. stop() then ends listen_after_bind, which lets the
    // thread finish.
    ~Loopback() {
        release = true;
        server.stop();
        thread_.join();
    }
    std::string Url(const std::string& path) const { return fmt::format("http://127.0.0.1:{}{}", port_, path); }

    httplib::Server server;
    // Set by the test's thread and read by handlers on the server's threads, hence atomic.
    std::atomic<bool> release{false};

  private:
    int port_ = 0;
    std::thread thread_;
};

// An address on which nothing listens: a port that was just bound and released.
std::string ClosedUrl() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed port asks the system for a free one, and getsockname writes its choice back into
    // addr. The socket never listens, so a connection to that port is refused.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return fmt::format("http://127.0.0.1:{}/x", ntohs(addr.sin_port));
}

// Polls because posts fail on a background thread: 100 tries with 50 ms between them, so it gives
// up after about 5 s.
bool LogHolds(const std::string& text) {
    for (int i = 0; i < 100; ++i) {
        if (log::Display().find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

TEST(Download, ReturnsTheBodyWhateverTheStatus) {
    Loopback host;
    host.server.Get("/ok",
                    [](const httplib::Request&, httplib::Response& res) { res.set_content("fine", "text/plain"); });
    host.server.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
        res.status = 404;
        res.set_content("no such plate", "text/plain");
    });
    host.server.Get("/query", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content(req.get_param_value("h"), "text/plain");
    });
    // A 404 is not an error here; the caller gets its body just as for a 200 and cannot tell the
    // two apart from the result.
    EXPECT_EQ(Download(host.Url("/ok")), "fine");
    EXPECT_EQ(Download(host.Url("/missing")), "no such plate");
    EXPECT_EQ(Download(host.Url("/query?h=12.5")), "12.5");
}

// Three ways to get no answer at all: a refused connection, a scheme other than HTTP, and a URL
// without a host.
TEST(Download, TransportFailuresAreErrors) {
    EXPECT_THROW(Download(ClosedUrl()), Error);
    EXPECT_THROW(Download("ftp://127.0.0.1/x"), Error);
    EXPECT_THROW(Download("http:///x"), Error);
}

TEST(Download, GivesUpAfterItsTimeOut) {
    Loopback host;
    // One that never answers, and one that answers but trickles its body forever.
    host.server.Get("/silent", [&](const httplib::Request&, httplib::Response& res) {
        while (!host.release) std::this_thread::sleep_for(20ms);
        res.set_content("late", "text/plain");
    });
    host.server.Get("/trickle", [&](const httplib::Request&, httplib::Response& res) {
        // Each call sends one byte after 50 ms, so the gap between reads stays far below 400 ms.
        // Only a limit on the whole transfer can end this download. Returning false once release
        // is set ends the response.
        res.set_chunked_content_provider("text/plain", [&](size_t, httplib::DataSink& sink) {
            std::this_thread::sleep_for(50ms);
            return !host.release && sink.write("x", 1);
        });
    });
    for (const char* path : {"/silent", "/trickle"}) {
        auto start = std::chrono::steady_clock::now();
        EXPECT_THROW(Download(host.Url(path), 400ms), Error) << path;
        // The wide margin tells a 400 ms limit from a hang without failing on a slow machine.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << path;
    }
}

TEST(GetJSON, DecodesIntoTheTargetAndReportsBadText) {
    Loopback host;
    host.server.Get("/machine.json", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"Name":"Vat One","ProjectorWidth":2560})", "application/json");
    });
    host.server.Get("/broken.json", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("<html>oops</html>", "text/html");
    });
    std::map<std::string, nlohmann::json> target{{"Kept", 1}};
    GetJSON(host.Url("/machine.json"), target);
    EXPECT_EQ(target.at("Name"), "Vat One");
    EXPECT_EQ(target.at("ProjectorWidth"), 2560);
    // This answer arrives intact with a success status, so the error has to come from decoding,
    // and its text must say so.
    try {
        GetJSON(host.Url("/broken.json"), target);
        FAIL() << "undecodable answer accepted";
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("cannot decode the JSON answer of"), std::string::npos) << e.what();
    }
    EXPECT_THROW(GetJSON(ClosedUrl(), target), Error);
}

TEST(PostFile, DeliversBytesAndFileContentInTheBackground) {
    Loopback host;
    // Handlers run on server threads and pass what they saw to the test through these. A promise
    // takes one value, so each handler may run only once.
    std::promise<std::pair<std::string, std::string>> bytesSeen, fileSeen;
    host.server.Post("/layer/1.png", [&](const httplib::Request& req, httplib::Response& res) {
        bytesSeen.set_value({req.get_header_value("Content-Type"), req.body});
        res.status = 500;  // an error answer is still a delivered post
    });
    host.server.Post("/plate", [&](const httplib::Request& req, httplib::Response&) {
        fileSeen.set_value({req.get_header_value("Content-Length"), req.body});
    });
    testing::TempDir dir;
    // A little over 3 MiB, with a length that is no round block size. The byte pattern repeats
    // every 251 bytes, which does not line up with power-of-two buffers, so a lost or swapped
    // block changes the content.
    std::string big(3 * 1024 * 1024 + 17, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 % 251);
    testing::WriteFile(dir / "plate.zip", big);

    log::ResetForTests();
    // The length is given because the payload holds a zero byte; read as a plain C string it would
    // end after four of its six bytes.
    std::string payload("\x89PNG\0\x01", 6);
    PostFile(host.Url("/layer/1.png"), payload);
    PostFileFrom(host.Url("/plate"), dir / "plate.zip");

    auto bytes = bytesSeen.get_future();
    auto file = fileSeen.get_future();
    ASSERT_EQ(bytes.wait_for(10s), std::future_status::ready);
    ASSERT_EQ(file.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(bytes.get(), std::make_pair(std::string("application/octet-stream"), payload));
    auto [length, body] = file.get();
    EXPECT_EQ(length, std::to_string(big.size()));
    // Compared as a bool, so a mismatch does not print megabytes of data.
    EXPECT_TRUE(body == big);
    // The handlers see the bodies before the senders have their answers, so a failure could still
    // be logged after both futures are ready. The log is read only once the posts have ended.
    EXPECT_TRUE(WaitForPosts(10s));
    EXPECT_EQ(log::Display().find("HTTP request failed"), std::string::npos) << log::Display();
}

TEST(PostFile, FailuresOnlyReachTheLog) {
    log::ResetForTests();
    auto start = std::chrono::steady_clock::now();
    PostFile(ClosedUrl(), "bytes");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);  // returns at once
    EXPECT_TRUE(LogHolds("HTTP request failed"));

    // Without this second reset the line left by the first post would satisfy the next check.
    log::ResetForTests();
    PostFileFrom(ClosedUrl(), "/nonexistent/plate.zip");
    EXPECT_TRUE(LogHolds("HTTP request failed"));
    EXPECT_TRUE(WaitForPosts(10s));
}

TEST(Serve, AnswersAZipDownload) {
    Loopback host;
    testing::TempDir dir;
    testing::WriteFile(dir / "p.zip", "PK\x03\x04 on disk");
    host.server.Get("/bytes", [](const httplib::Request&, httplib::Response& res) {
        Serve(res, "plate.zip", "PK\x03\x04 in memory");
    });
    host.server.Get("/file", [&](const httplib::Request&, httplib::Response& res) {
        // The line break in the name would start a header of its own if it were written as given.
        // The checks below expect it dropped and the rest of the name joined into one value.
        ServeFile(res, "evil.zip\r\nSet-Cookie: a=b", dir / "p.zip");
    });
    httplib::Client cli(host.Url(""));
    auto bytes = cli.Get("/bytes");
    // The result is false when no response came, and ASSERT ends the test before it is
    // dereferenced.
    ASSERT_TRUE(bytes);
    EXPECT_EQ(bytes->status, 200);
    EXPECT_EQ(bytes->get_header_value("Content-Type"), "application/zip");
    EXPECT_EQ(bytes->get_header_value("Content-Disposition"), "attachment; filename=plate.zip");
    EXPECT_EQ(bytes->get_header_value("Content-Transfer-Encoding"), "binary");
    EXPECT_EQ(bytes->body, "PK\x03\x04 in memory");

    auto file = cli.Get("/file");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->body, "PK\x03\x04 on disk");
    EXPECT_EQ(file->get_header_value("Content-Disposition"), "attachment; filename=evil.zipSet-Cookie: a=b");
    EXPECT_FALSE(file->has_header("Set-Cookie"));
    // The earlier response serves only as an object to write into; a file that does not exist must
    // throw.
    EXPECT_THROW(ServeFile(*file, "x.zip", dir / "missing.zip"), Error);
}

}  // namespace
}  // namespace stiltwork::net
