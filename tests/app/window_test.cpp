#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>

#include "app/window/appwin.hpp"
#include "app/window/last_port.hpp"
#include "core/error.hpp"
#include "support/paths.hpp"

using namespace stiltwork::testing;

namespace stiltwork::app::window {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::vector<std::string> kHeadless = {"--headless",
                                            "--no-sandbox",
                                            "--disable-gpu",
                                            "--no-first-run",
                                            "--disable-background-networking",
                                            "--disable-component-update",
                                            "--disable-sync"};

// Runs f on a thread and fails the test instead of hanging when it takes longer than limit.
template <class F>
auto Within(std::chrono::seconds limit, F f) {
    auto fut = std::async(std::launch::async, f);
    if (fut.wait_for(limit) != std::future_status::ready) {
        ADD_FAILURE() << "timed out";
        std::_Exit(3);  // a hung browser call cannot be abandoned any other way
    }
    return fut.get();
}

// Sets (or, with nullptr, unsets) an environment variable for one scope.
struct EnvGuard {
    std::string name, old;
    bool had;
    EnvGuard(const char* value, std::string variable = "APPWINCHROME") : name(std::move(variable)) {
        const char* o = std::getenv(name.c_str());
        had = o != nullptr;
        if (had) old = o;
        if (value) ::setenv(name.c_str(), value, 1);
        else ::unsetenv(name.c_str());
    }
    ~EnvGuard() {
        if (had) ::setenv(name.c_str(), old.c_str(), 1);
        else ::unsetenv(name.c_str());
    }
};

TEST(WindowTest, DevToolsLineIsRecognisedOnlyInItsOwnForm) {
    struct Case {
        const char* line;
        const char* want;
    } cases[] = {
        {"DevTools listening on ws://127.0.0.1:9222/devtools/browser/ab-cd\n",
         "ws://127.0.0.1:9222/devtools/browser/ab-cd"},
        {"DevTools listening on ws://127.0.0.1:1/x\r\n", "ws://127.0.0.1:1/x"},
        {"[1215/0700:ERROR:bus.cc(407)] Failed to connect to the bus\n", ""},
        {"  DevTools listening on ws://127.0.0.1:1/x\n", ""},
        {"DevTools listening on http://127.0.0.1:1/x\n", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(DevToolsAddress(c.line), c.want) << c.line;
}

TEST(WindowTest, ChromeOverrideWinsOnlyWhenTheFileExists) {
    TempDir dir;
    fs::path fake = dir.path() / "my-browser";
    WriteFile(fake, "#!/bin/sh\n");
    {
        EnvGuard env(fake.c_str());
        EXPECT_EQ(LocateChrome(), fake.string());
    }
    {
        EnvGuard env((dir.path() / "missing").c_str());
        EXPECT_EQ(LocateChrome(), "/usr/bin/chromium");
    }
}

// A stand-in browser that prints chatter before the endpoint and then never connects: the start
// must fail (not hang) when the stream ends without an endpoint.
TEST(WindowTest, BrowserThatNeverAnnouncesFailsTheStart) {
    TempDir dir;
    fs::path fake = dir.path() / "silent-browser";
    WriteFile(fake, "#!/bin/sh\necho 'some warning' >&2\nexit 0\n");
    fs::permissions(fake, fs::perms::owner_all);
    EnvGuard env(fake.c_str());
    fs::path profile = dir.path() / "profile";
    fs::create_directories(profile);
    EXPECT_THROW(Within(30s, [&] { return Ui::New("", profile.string(), 800, 600, kHeadless); }), Error);
}

TEST(WindowTest, HeadlessChromiumEvalBindAndClose) {
    if (!fs::exists("/usr/bin/chromium")) GTEST_SKIP() << "chromium not installed";
    // Chromium prints other lines (bus and GPU warnings) before its endpoint; passing through a
    // wrapper that adds one more makes that certain.
    TempDir dir;
    fs::path wrapper = dir.path() / "chatty-chromium";
    WriteFile(wrapper, "#!/bin/sh\necho 'starting up' >&2\nexec /usr/bin/chromium \"$@\"\n");
    fs::permissions(wrapper, fs::perms::owner_all);
    EnvGuard env(wrapper.c_str());

    auto ui = Within(60s, [] {
        return Ui::New("data:text/html,<html><body><p id=x>hello</p></body></html>", "", 800, 600, kHeadless);
    });
    std::string profile = ui->ProfileDir();
    // The browser may still be replacing its first blank document with ours: wait for our page
    // (an evaluation in the document being replaced fails with "context destroyed").
    Within(30s, [&] {
        for (;;) {
            try {
                if (ui->Eval("document.getElementById('x') !== null") == true) return 0;
            } catch (const Error&) {
            }
            std::this_thread::sleep_for(50ms);
        }
    });
    EXPECT_TRUE(fs::path(profile).filename().string().starts_with("appwin"));
    EXPECT_TRUE(fs::is_directory(profile));

    EXPECT_EQ(Within(20s, [&] { return ui->Eval("1 + 2"); }), 3);
    EXPECT_EQ(Within(20s, [&] { return ui->Eval("Promise.resolve({a: [1, 'b']})"); }),
              nlohmann::json::parse(R"({"a":[1,"b"]})"));
    try {
        Within(20s, [&] { return ui->Eval("throw new Error('boom')"); });
        ADD_FAILURE() << "a throwing script must fail";
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("boom"), std::string::npos) << e.what();
    }

    Within(20s, [&] {
        ui->Bind("add", [](const nlohmann::json& args) -> nlohmann::json {
            if (args.size() != 2) throw std::runtime_error("two numbers please");
            return args[0].get<int>() + args[1].get<int>();
        });
        return 0;
    });
    EXPECT_EQ(Within(20s, [&] { return ui->Eval("add(40, 2)"); }), 42);
    EXPECT_EQ(Within(20s, [&] { return ui->Eval("add(1).catch(e => 'rejected: ' + e)"); }),
              "rejected: two numbers please");

    // Closing the page ends the browser; Close then removes the throw-away profile.
    Within(20s, [&] { return ui->Eval("window.close()"); });
    EXPECT_TRUE(ui->WaitDone(20s));
    Within(20s, [&] {
        ui->Close();
        return 0;
    });
    EXPECT_FALSE(fs::exists(profile));
}

// The editor's own path: Setup opens the page of the given port, maximises, and returns once
// the user closes the window, leaving no profile behind. The "desktop" is a headless browser
// behind a wrapper, and the page closes itself as a user would.
TEST(WindowTest, SetupReturnsWhenTheWindowClosesAndRemovesItsProfile) {
    if (!fs::exists("/usr/bin/chromium")) GTEST_SKIP() << "chromium not installed";
    TempDir dir;
    fs::path wrapper = dir.path() / "headless-chromium";
    WriteFile(wrapper,
              "#!/bin/sh\nexec /usr/bin/chromium --headless --no-sandbox --disable-gpu "
              "--disable-component-update \"$@\"\n");
    fs::permissions(wrapper, fs::perms::owner_all);
    fs::path tmp = dir.path() / "tmp";
    fs::create_directories(tmp);
    EnvGuard browser(wrapper.c_str());
    EnvGuard display(":97", "DISPLAY");
    EnvGuard tmpdir(tmp.c_str(), "TMPDIR");
    // Setup prepares the log file in the working directory.
    fs::path before = fs::current_path();
    fs::current_path(dir.path());

    httplib::Server page;
    std::atomic<bool> asked{false};
    page.Get("/public/index.html", [&](const httplib::Request& req, httplib::Response& res) {
        asked = req.get_param_value("ApplicationMode") == "standalone";
        res.set_content("<html><body>editor<script>setTimeout(() => window.close(), 300)</script></body></html>",
                        "text/html");
    });
    int port = page.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { page.listen_after_bind(); });

    bool shown = Within(60s, [&] { return window::Setup(port); });
    page.stop();
    serving.join();
    fs::current_path(before);
    EXPECT_TRUE(shown);
    EXPECT_TRUE(asked) << "the window opens the interface in application mode";
    for (const auto& entry : fs::directory_iterator(tmp)) {
        EXPECT_FALSE(entry.path().filename().string().starts_with("appwin")) << entry.path();
    }
}

// Without a desktop there is no window to show: Setup says so at once and the caller serves on.
TEST(WindowTest, SetupDeclinesWithoutADesktop) {
    TempDir dir;
    fs::path before = fs::current_path();
    fs::current_path(dir.path());
    EnvGuard display(nullptr, "DISPLAY");
    EnvGuard wayland(nullptr, "WAYLAND_DISPLAY");
    EXPECT_FALSE(Within(20s, [] { return window::Setup(1); }));
    fs::current_path(before);
}

TEST(WindowTest, LastPortIsReusedOnlyWhileFree) {
    TempDir dir;
    fs::path file = dir.path() / "db" / "port";
    EXPECT_EQ(PreferredPort(file), 0);  // no earlier run
    WriteFile(dir.path() / "junk", "not a port");
    EXPECT_EQ(PreferredPort(dir.path() / "junk"), 0);

    // Take a free port, remember it, and check it comes back only once released.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(fd, 1), 0);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    int port = ntohs(addr.sin_port);
    RememberPort(port, file);
    EXPECT_EQ(PreferredPort(file), 0);  // taken: fall back to any free port
    ::close(fd);
    EXPECT_EQ(PreferredPort(file), port);
}

}  // namespace
}  // namespace stiltwork::app::window
