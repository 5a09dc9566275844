/*
 * Starts a Chrome or Chromium process with an app window and drives it over its DevTools
 * WebSocket. Ui::New spawns the child, reads the endpoint from its standard error, connects and
 * attaches to the first page; until then the calling thread reads the socket itself, afterwards
 * ReadLoop is the sole reader. A command goes out through Send, which files a promise under its id
 * and waits until Deliver, on the read loop, fulfils it. Calls from the page into C++ arrive on
 * the same loop and run on threads of their own. Chrome::mu guards the pending commands, the
 * bindings and the closed flag, writeMu the socket writes, and doneMu the news that the child has
 * exited.
 */
#include "app/window/appwin.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <regex>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "core/error.hpp"
#include "core/log.hpp"

namespace stiltwork::app::window {

namespace fs = std::filesystem;
namespace beast = boost::beast;
namespace ws = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;
using json = nlohmann::json;

namespace {

// These come before the caller's extra switches. The last one makes the browser accept the Origin
// header that Connect sends with the handshake.
const std::vector<std::string> kDefaultArgs = {"--disable-background-networking",
                                               "--disable-background-timer-throttling",
                                               "--disable-backgrounding-occluded-windows",
                                               "--disable-breakpad",
                                               "--disable-client-side-phishing-detection",
                                               "--disable-default-apps",
                                               "--disable-dev-shm-usage",
                                               "--disable-infobars",
                                               "--disable-extensions",
                                               "--disable-features=site-per-process",
                                               "--disable-hang-monitor",
                                               "--disable-ipc-flooding-protection",
                                               "--disable-popup-blocking",
                                               "--disable-prompt-on-repost",
                                               "--disable-renderer-backgrounding",
                                               "--disable-sync",
                                               "--disable-translate",
                                               "--disable-windows10-custom-titlebar",
                                               "--metrics-recording-only",
                                               "--no-first-run",
                                               "--force_high_performance_gpu",
                                               "--no-default-browser-check",
                                               "--max_old_space_size=4096",
                                               "--safebrowsing-disable-auto-update",
                                               "--password-store=basic",
                                               "--use-mock-keychain",
                                               "--remote-allow-origins=*"};

// Counted for each command on its own, after it was written. It also covers Ui::Eval: a page
// promise that takes longer to settle is reported as a failure.
constexpr std::chrono::seconds kReplyLimit{60};

// When failed is set, error holds the text and value is null; otherwise error is empty.
struct Reply {
    json value;
    std::string error;
    bool failed = false;
};

}  // namespace

// One browser connection: the child process, its WebSocket and the waiting callers.
class Chrome {
  public:
    // Guards pending, bindings and closed. It is released before any socket write or bound
    // function runs, because Deliver needs it to hand over replies.
    std::mutex mu;
    // Stays -1 until Spawn succeeds; Kill signals positive values only, since kill(-1) would reach
    // every process the user may signal.
    pid_t pid = -1;
    // Declared before the socket, which is built on it and must be destroyed first.
    boost::asio::io_context io;
    ws::stream<tcp::socket> socket{io};
    // The stream takes one write at a time, while Send may run on several threads at once.
    std::mutex writeMu;
    // Attach uses ids 0 and 1 itself. Send increments before use, so its first command gets id 3.
    std::atomic<int> id{2};
    // Written by Attach before the reader thread starts and only read from then on, so no lock is
    // taken.
    std::string target, session;
    // Stays 0 for a headless browser, where Start does not ask for a window.
    int window = 0;
    // Keyed by command id. An entry leaves when its reply arrives, when its Send gives up, or when
    // the read loop ends.
    std::map<int, std::promise<Reply>> pending;
    std::map<std::string, Bound> bindings;
    bool closed = false;  // the read loop ended: nobody will answer a new command
    std::thread reader, drain, waiter;
    std::mutex doneMu;
    std::condition_variable doneCv;
    // Set under doneMu by the waiter thread once waitpid has returned.
    bool done = false;

    // Kill comes first because it is what lets the threads finish: the waiter sees the child exit,
    // the reader's socket is shut down, and the drain meets the end of the stream once its last
    // writer is gone. The joinable checks cover a start that failed before every thread was
    // running.
    ~Chrome() {
        Kill();
        if (waiter.joinable()) waiter.join();
        for (auto* t : {&reader, &drain}) {
            if (t->joinable()) t->join();
        }
    }

    void Write(const json& message) {
        std::lock_guard lock(writeMu);
        socket.text(true);
        socket.write(boost::asio::buffer(message.dump()));
    }

    // Blocks for one whole message and throws when the connection ends or the text is not JSON;
    // ReadLoop relies on that exception to stop.
    json ReadMessage() {
        beast::flat_buffer buffer;
        socket.read(buffer);
        return json::parse(beast::buffers_to_string(buffer.data()));
    }

    // Closes the connection (which ends the read loop) and stops the browser if it still runs.
    void Kill() {
        // Shutting down rather than closing wakes a read blocked in another thread and keeps the
        // descriptor number from being reused under it.
        int fd = beast::get_lowest_layer(socket).native_handle();
        if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
        // Once done is set the child has been reaped and its pid may belong to another process, so
        // no signal is sent then. Repeated calls are harmless for the same reason.
        std::lock_guard lock(doneMu);
        if (!done && pid > 0) ::kill(pid, SIGKILL);
    }

    // Sends a command to the attached page and blocks for its reply; failures come back in the
    // Reply. The command travels as a string inside Target.sendMessageToTarget, both carrying the
    // same id. The browser's answer to the outer message is ignored by ReadLoop; the one that
    // counts comes back wrapped in Target.receivedMessageFromTarget.
    Reply Send(const std::string& method, const json& params) {
        int n = ++id;
        json inner = {{"id", n}, {"method", method}, {"params", params}};
        std::future<Reply> reply;
        {
            std::lock_guard lock(mu);
            // ReadLoop sets closed and releases the waiting callers under this same lock, so a
            // command is either refused here or already in pending when they are released.
            if (closed) return {json(), "browser connection closed", true};
            // Filed before the write, because the reply can arrive on the reader thread before
            // Write returns.
            reply = pending[n].get_future();
        }
        try {
            Write({{"id", n},
                   {"method", "Target.sendMessageToTarget"},
                   {"params", {{"message", inner.dump()}, {"sessionId", session}}}});
        } catch (const std::exception& e) {
            std::lock_guard lock(mu);
            pending.erase(n);
            return {json(), fmt::format("browser connection lost: {}", e.what()), true};
        }
        // A browser that stops answering must not freeze the editor's start-up for ever.
        if (reply.wait_for(kReplyLimit) != std::future_status::ready) {
            std::lock_guard lock(mu);
            // A reply that comes later finds no entry and is dropped by Deliver.
            pending.erase(n);
            return {json(), fmt::format("browser did not answer {} within {} s", method, kReplyLimit.count()), true};
        }
        return reply.get();
    }

    json SendOrThrow(const std::string& method, const json& params) {
        Reply r = Send(method, params);
        if (r.failed) Fail("{}", r.error);
        return r.value;
    }

    // Runs on the read loop. Messages without an integer id are events and have no caller; an
    // unknown id belongs to a command that was given up.
    void Deliver(const json& message) {
        if (!message.contains("id") || !message["id"].is_number_integer()) return;
        std::promise<Reply> channel;
        {
            std::lock_guard lock(mu);
            auto it = pending.find(message["id"].get<int>());
            if (it == pending.end()) return;
            // Moved out under the lock and fulfilled after it, so each promise is set only once.
            channel = std::move(it->second);
            pending.erase(it);
        }
        Reply r;
        const json& result = message.value("result", json::object());
        // The order matters: protocol errors first, then thrown values, then error objects, then
        // plain evaluation results. Evaluating 1+2 answers {"result":{"type":"number","value":3}}
        // and yields 3, while a reply such as {"windowId":5} matches no case and is passed on
        // whole.
        if (message.contains("error") && message["error"].contains("message")) {
            r = {json(), message["error"]["message"].get<std::string>(), true};
        } else if (result.contains("exceptionDetails") && result["exceptionDetails"].contains("exception") &&
                   result["exceptionDetails"]["exception"].contains("value")) {
            const json& v = result["exceptionDetails"]["exception"]["value"];
            // A thrown string is kept without quotes; other values become JSON text, so throwing 5
            // gives "5".
            r = {json(), v.is_string() ? v.get<std::string>() : v.dump(), true};
        } else if (result.contains("result") && result["result"].value("type", "") == "object" &&
                   result["result"].value("subtype", "") == "error") {
            r = {json(), result["result"].value("description", "error"), true};
        } else if (result.contains("result") && result["result"].contains("type")) {
            // JavaScript's undefined has a type but no value, and turns into null here.
            r = {result["result"].value("value", json()), "", false};
        } else {
            r = {result, "", false};
        }
        channel.set_value(std::move(r));
    }

    // Handles a call made by the page. The payload is the JSON text built by the script in
    // Ui::Bind, with name, seq and args. A payload that does not parse or a name that is not bound
    // is dropped, and the page's promise is then left unsettled.
    void CallBinding(const json& params) {
        json payload;
        try {
            payload = json::parse(params.value("payload", "{}"));
        } catch (const std::exception&) {
            return;
        }
        std::string name = payload.value("name", "");
        Bound function;
        {
            std::lock_guard lock(mu);
            auto it = bindings.find(name);
            if (it == bindings.end()) return;
            // Copied so that the function runs without the lock and Bind may replace it meanwhile.
            function = it->second;
        }
        int seq = payload.value("seq", 0);
        json args = payload.value("args", json::array());
        // The answer must be evaluated in the context that made the call, since the maps holding
        // its callbacks live there.
        int context = params.value("executionContextId", 0);
        // Bound functions may call back into the page, so they run off the read loop.
        std::thread([this, function, name, seq, args, context] {
            std::string result, error;
            try {
                result = function(args).dump();
            } catch (const std::exception& e) {
                // Dumped as a JSON string, so even an empty message becomes two quote characters
                // and error.empty() below still tells failure from success.
                error = json(std::string(e.what())).dump();
            }
            std::string target = "window[" + json(name).dump() + "]";
            // The JSON text is pasted in as a JavaScript literal. For a function "add", seq 4 and
            // result 7 this gives window["add"]['callbacks'].get(4)(7); which resolves the page's
            // promise. Both maps then drop entry 4, so they do not grow with every call.
            std::string settle = error.empty() ? fmt::format("{}['callbacks'].get({})({});", target, seq, result)
                                               : fmt::format("{}['errors'].get({})({});", target, seq, error);
            std::string js =
                fmt::format("{}{}['callbacks'].delete({});{}['errors'].delete({});", settle, target, seq, target, seq);
            // Send waits for a reply that only ReadLoop can deliver; called on the loop's own
            // thread it would block until the limit ran out.
            Send("Runtime.evaluate", {{"expression", js}, {"contextId", context}});
        }).detach();
    }

    // Runs on the reader thread until the page's target is destroyed, the connection ends or a
    // message cannot be parsed. Page replies and events are unwrapped from the session's envelope;
    // other browser-level messages are passed over.
    void ReadLoop() {
        try {
            for (;;) {
                json m = ReadMessage();
                std::string method = m.value("method", "");
                const json params = m.value("params", json::object());
                if (method == "Target.receivedMessageFromTarget" && params.value("sessionId", "") == session) {
                    json inner = json::parse(params.value("message", "{}"));
                    std::string im = inner.value("method", "");
                    if (im == "Runtime.consoleAPICalled" || im == "Runtime.exceptionThrown") {
                        log::Add("appwin", log::Notice, inner.dump());
                    } else if (im == "Runtime.bindingCalled") {
                        CallBinding(inner.value("params", json::object()));
                    } else {
                        Deliver(inner);
                    }
                } else if (method == "Target.targetDestroyed" && params.value("targetId", "") == target) {
                    // The window was closed, so the whole browser is stopped, which in turn wakes
                    // those in WaitDone.
                    Kill();
                    break;
                }
            }
        } catch (const std::exception&) {
        }
        // Nobody answers any more: release every caller still waiting.
        std::lock_guard lock(mu);
        closed = true;
        for (auto& [n, channel] : pending) channel.set_value({json(), "browser connection closed", true});
        pending.clear();
    }
};

// APPWINCHROME wins if it names an existing regular file; otherwise the first path present in the
// list is taken. An empty result means none was found.
std::string LocateChrome() {
    std::error_code ec;
    if (const char* env = std::getenv("APPWINCHROME"); env && *env && fs::is_regular_file(env, ec)) return env;
    for (const char* p : {"/usr/bin/google-chrome-stable", "/usr/bin/google-chrome", "/usr/bin/chromium",
                          "/usr/bin/chromium-browser", "/snap/bin/chromium"}) {
        if (fs::exists(p, ec)) return p;
    }
    return "";
}

// Returns the WebSocket address without the line ending, or an empty string for any other line.
std::string DevToolsAddress(std::string_view line) {
    static const std::regex pattern("^DevTools listening on (ws://.*?)\r?\n?$");
    std::match_results<std::string_view::const_iterator> m;
    if (std::regex_match(line.begin(), line.end(), m, pattern)) return m[1].str();
    return "";
}

namespace {

// Starts the program with its standard error on a pipe and hands the read end to the caller, who
// must close it.
pid_t Spawn(const std::string& program, const std::vector<std::string>& args, int& errFd) {
    int fds[2];
    // Close-on-exec shuts both original pipe ends in the browser; the copy made on descriptor 2
    // does not inherit the flag and stays open.
    if (::pipe2(fds, O_CLOEXEC) != 0) Fail("browser: pipe failed");
    pid_t pid = ::fork();
    if (pid < 0) Fail("browser: fork failed");
    if (pid == 0) {
        ::dup2(fds[1], 2);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        // Reached only if execv failed. The text goes into the pipe, and the exit ends the stream,
        // so AwaitEndpoint stops waiting and fails.
        std::fprintf(stderr, "exec %s failed\n", program.c_str());
        ::_exit(127);
    }
    ::close(fds[1]);
    // The parent's write end had to be closed first, or reading would never see the end of the
    // stream.
    errFd = fds[0];
    return pid;
}

// Reads standard error up to the endpoint line; the rest of the stream is drained by a thread.
std::string AwaitEndpoint(int fd, std::thread& drain) {
    // The FILE takes over the descriptor, so fclose closes it on either path.
    FILE* in = ::fdopen(fd, "r");
    char* line = nullptr;
    size_t cap = 0;
    std::string endpoint;
    while (::getline(&line, &cap, in) > 0) {
        endpoint = DevToolsAddress(line);
        if (!endpoint.empty()) break;
    }
    std::free(line);
    if (endpoint.empty()) {
        std::fclose(in);
        Fail("browser: debugging endpoint not announced (stream ended)");
    }
    // The pipe must go on being emptied: once it was full, the browser would block on its next
    // message to standard error.
    drain = std::thread([in] {
        char buf[4096];
        while (std::fread(buf, 1, sizeof buf, in) > 0) {
        }
        std::fclose(in);
    });
    return endpoint;
}

// Splits the endpoint into host, port and path, then connects and performs the WebSocket
// handshake. The options must be set before the handshake for the Origin header to be sent.
void Connect(Chrome& c, const std::string& endpoint) {
    static const std::regex address("^ws://([^/:]+):(\\d+)(/.*)$");
    std::smatch m;
    if (!std::regex_match(endpoint, m, address)) Fail("browser: bad debugging endpoint {}", endpoint);
    tcp::resolver resolver(c.io);
    boost::asio::connect(beast::get_lowest_layer(c.socket), resolver.resolve(m[1].str(), m[2].str()));
    c.socket.set_option(ws::stream_base::decorator(
        [](ws::request_type& req) { req.set(beast::http::field::origin, "http://127.0.0.1"); }));
    // Zero lifts the size limit on incoming messages, as an evaluation result can be large.
    c.socket.read_message_max(0);
    c.socket.handshake(m[1].str() + ":" + m[2].str(), m[3].str());
}

// Finds the page and opens a session on it, reading the socket directly, so it must finish before
// ReadLoop starts. Turning discovery on also reports targets that already exist, so a page opened
// before the connection is not missed.
void Attach(Chrome& c) {
    c.Write({{"id", 0}, {"method", "Target.setDiscoverTargets"}, {"params", {{"discover", true}}}});
    for (;;) {
        json msg = c.ReadMessage();
        if (msg.value("method", "") != "Target.targetCreated") continue;
        const json info = msg["params"].value("targetInfo", json::object());
        if (info.value("type", "") == "page") {
            c.target = info.value("targetId", "");
            break;
        }
    }
    c.Write({{"id", 1}, {"method", "Target.attachToTarget"}, {"params", {{"targetId", c.target}}}});
    for (;;) {
        json msg = c.ReadMessage();
        // Skips events and the answer to id 0 that may come in between.
        if (!msg.contains("id") || msg["id"] != 1) continue;
        if (msg.contains("error") && !msg["error"].empty()) {
            const json& e = msg["error"];
            Fail("Target error: {}", e.contains("message") ? e["message"].get<std::string>() : e.dump());
        }
        c.session = msg["result"].value("sessionId", "");
        return;
    }
}

// Turns on the event domains and reads the window id. The commands are sent side by side, each on
// a thread that blocks for its reply, so ReadLoop must already be running.
void Start(Chrome& c, const std::vector<std::string>& args) {
    const json null;
    std::vector<std::future<Reply>> replies;
    for (const char* method :
         {"Page.enable", "Network.enable", "Runtime.enable", "Security.enable", "Performance.enable", "Log.enable"}) {
        replies.push_back(std::async(std::launch::async, [&c, method, null] { return c.Send(method, null); }));
    }
    replies.push_back(std::async(std::launch::async, [&c] {
        return c.Send("Target.setAutoAttach", {{"autoAttach", true}, {"waitForDebuggerOnStart", false}});
    }));
    for (auto& r : replies) {
        Reply reply = r.get();
        // If this throws, the remaining futures wait for their threads when destroyed, so none is
        // left using c.
        if (reply.failed) Fail("browser: {}", reply.error);
    }
    if (std::find(args.begin(), args.end(), "--headless") != args.end()) return;
    json w = c.SendOrThrow("Browser.getWindowForTarget", {{"targetId", c.target}});
    c.window = w.value("windowId", 0);
}

// mkdtemp replaces the X's in place, so the string holds the real path afterwards.
std::string MakeTempProfile() {
    std::string pattern = (fs::temp_directory_path() / "appwinXXXXXX").string();
    if (!::mkdtemp(pattern.data())) Fail("browser: cannot create a profile directory");
    return pattern;
}

}  // namespace

std::unique_ptr<Ui> Ui::New(std::string url, std::string profileDir, int width, int height,
                            const std::vector<std::string>& extra) {
    std::unique_ptr<Ui> ui(new Ui());
    if (profileDir.empty()) {
        profileDir = MakeTempProfile();
        // Set only for a folder made here; Close deletes nothing when the caller gave the profile.
        ui->tmpDir_ = profileDir;
    }
    ui->profileDir_ = profileDir;
    if (url.empty()) url = "data:text/html,<html></html>";
    std::vector<std::string> args = kDefaultArgs;
    args.push_back("--app=" + url);
    args.push_back("--user-data-dir=" + profileDir);
    args.push_back(fmt::format("--window-size={},{}", width, height));
    args.insert(args.end(), extra.begin(), extra.end());
    // Port 0 lets the browser choose a free port, which it announces on the line AwaitEndpoint
    // looks for.
    args.push_back("--remote-debugging-port=0");

    std::string program = LocateChrome();
    if (program.empty()) Fail("browser: no Chrome/Chromium installation found");
    auto c = std::make_shared<Chrome>();
    int errFd = -1;
    c->pid = Spawn(program, args, errFd);
    // The threads get a plain pointer: a shared one would keep the object alive and its
    // destructor, which joins them, would never run.
    Chrome* raw = c.get();
    // Started right after the spawn so that the child is reaped even if a later step fails.
    c->waiter = std::thread([raw] {
        int status = 0;
        while (::waitpid(raw->pid, &status, 0) < 0 && errno == EINTR) {
        }
        std::lock_guard lock(raw->doneMu);
        raw->done = true;
        raw->doneCv.notify_all();
    });
    try {
        std::string endpoint = AwaitEndpoint(errFd, c->drain);
        Connect(*c, endpoint);
        Attach(*c);
        // Placed after Attach, which reads the socket itself, and before Start, which needs
        // replies delivered.
        c->reader = std::thread([raw] { raw->ReadLoop(); });
        Start(*c, args);
    } catch (const std::exception& e) {
        // Unblocks the threads already started; the destructor joins them as the exception leaves.
        c->Kill();
        throw Error(e.what());
    }
    ui->chrome_ = std::move(c);
    return ui;
}

// Letting go of the last reference to the Chrome object ends the browser; a temporary profile is
// removed by Close, not here.
Ui::~Ui() = default;

int Ui::Pid() const { return chrome_->pid; }

// Returns false if the browser still runs at the limit, and true at once if it had already exited.
bool Ui::WaitDone(std::chrono::milliseconds limit) {
    std::unique_lock lock(chrome_->doneMu);
    return chrome_->doneCv.wait_for(lock, limit, [&] { return chrome_->done; });
}

void Ui::WaitDone() {
    std::unique_lock lock(chrome_->doneMu);
    chrome_->doneCv.wait(lock, [&] { return chrome_->done; });
}

bool Ui::IsDone() {
    std::lock_guard lock(chrome_->doneMu);
    return chrome_->done;
}

// Waits for the browser's exit before deleting the temporary profile. A later call finds tmpDir_
// empty and returns early.
void Ui::Close() {
    chrome_->Kill();
    WaitDone();
    if (tmpDir_.empty()) return;
    // The browser's helper processes can outlive it by a moment and still add or delete files
    // in the profile while it is being removed (a file listed, then gone: "No such file or
    // directory"): try again while the folder is there.
    std::error_code ec;
    // Twenty tries with 50 ms between them allow about one second of pauses.
    for (int attempt = 0; attempt < 20; ++attempt) {
        ec.clear();
        fs::remove_all(tmpDir_, ec);
        std::error_code exists;
        // An error no longer matters if the folder is gone all the same.
        if (!ec || !fs::exists(fs::symlink_status(tmpDir_, exists))) {
            ec.clear();
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // On failure tmpDir_ keeps its path, so Close can be called again.
    if (ec) Fail("browser: removing {} failed: {}", tmpDir_, ec.message());
    tmpDir_.clear();
}

// An empty state means "normal". Position and size are sent only then, as the protocol does not
// accept them together with the other states.
void Ui::SetBounds(const Bounds& b) {
    std::string state = b.windowState.empty() ? "normal" : b.windowState;
    json bounds = {{"windowState", state}};
    if (state == "normal") {
        bounds = {{"left", b.left}, {"top", b.top}, {"width", b.width}, {"height", b.height}, {"windowState", state}};
    }
    chrome_->SendOrThrow("Browser.setWindowBounds", {{"windowId", chrome_->window}, {"bounds", bounds}});
}

Bounds Ui::GetBounds() {
    json r = chrome_->SendOrThrow("Browser.getWindowBounds", {{"windowId", chrome_->window}});
    json b = r.value("bounds", json::object());
    return {b.value("left", 0), b.value("top", 0), b.value("width", 0), b.value("height", 0),
            b.value("windowState", "")};
}

void Ui::Activate() {
    // The zeros are never sent, because the state is not "normal".
    if (GetBounds().windowState == "minimized") SetBounds({0, 0, 0, 0, "maximized"});
    chrome_->SendOrThrow("Page.bringToFront", json::object());
}

// Returns when the browser has answered the command, without waiting for the page's load event.
void Ui::Load(const std::string& url) { chrome_->SendOrThrow("Page.navigate", {{"url", url}}); }

// Waits for a promise and returns its settled value as JSON: Promise.resolve(3) gives 3. A script
// exception is thrown as an error.
json Ui::Eval(const std::string& js) {
    return chrome_->SendOrThrow("Runtime.evaluate",
                                {{"expression", js}, {"awaitPromise", true}, {"returnByValue", true}});
}

// Makes window[name] in the page an async function that calls the C++ one. Binding a name again
// only swaps the C++ function, as the page's wrapper finds it by name.
void Ui::Bind(const std::string& name, Bound function) {
    bool first;
    {
        std::lock_guard lock(chrome_->mu);
        first = chrome_->bindings.find(name) == chrome_->bindings.end();
        // Stored before the page learns the name, so its first call already finds the function.
        chrome_->bindings[name] = std::move(function);
    }
    if (!first) return;
    // Must precede the script, which captures the raw one-string function created here and wraps
    // it. Each wrapper call takes the next seq and stores resolve and reject under it for
    // CallBinding to use.
    chrome_->SendOrThrow("Runtime.addBinding", {{"name", name}});
    std::string script = fmt::format(R"JS((() => {{
  const bindingName = {};
  const binding = window[bindingName];
  window[bindingName] = async (...args) => {{
    const me = window[bindingName];
    let errors = me['errors'];
    let callbacks = me['callbacks'];
    if (!callbacks) {{ callbacks = new Map(); me['callbacks'] = callbacks; }}
    if (!errors) {{ errors = new Map(); me['errors'] = errors; }}
    const seq = (me['lastSeq'] || 0) + 1;
    me['lastSeq'] = seq;
    const promise = new Promise((resolve, reject) => {{
      callbacks.set(seq, resolve);
      errors.set(seq, reject);
    }});
    binding(JSON.stringify({{name: bindingName, seq, args}}));
    return promise;
  }};
}})())JS",
                                     json(name).dump());
    // Covers documents loaded later; the Eval after it covers the one already open.
    chrome_->SendOrThrow("Page.addScriptToEvaluateOnNewDocument", {{"source", script}});
    Eval(script);
}

}  // namespace stiltwork::app::window
