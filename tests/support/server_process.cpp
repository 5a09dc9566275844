/*
 * Runs the program under test as a child process and follows it through its exit state, its output
 * file and HTTP requests. Both ways of starting go through Launch and then poll until the server
 * answers; they differ in whether the port is chosen here or read from the output. pid_ is above
 * zero only while a child is still to be reaped, and Running and Stop both rely on that and reset
 * it.
 */
#include "support/server_process.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <regex>
#include <stdexcept>
#include <thread>

namespace stiltwork::testing {

namespace fs = std::filesystem;

// Binding to port 0 lets the kernel choose, and getsockname reads the choice back. The socket is
// closed before returning so that the child can bind the port, which leaves a moment in which
// another process may take it; Start retries for that reason.
int FreePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(fd);
        throw std::runtime_error("cannot find a free port");
    }
    ::close(fd);
    return ntohs(addr.sin_port);
}

ServerProcess::ServerProcess() {
    work_ = root_ / "work";
    tmp_ = root_ / "tmp";
    output_ = root_ / "output.txt";
    fs::create_directories(work_);
    fs::create_directories(tmp_);
}

// This runs before the members are destroyed, so the process is gone before root_ removes the
// folders it works in.
ServerProcess::~ServerProcess() { Stop(); }

namespace {

// Starts the binary with args in work, with TMPDIR tmp and its output appended to output.
pid_t Spawn(const std::vector<std::string>& args, const fs::path& work, const fs::path& tmp, const fs::path& output,
            std::uint64_t fileSizeLimit) {
    std::string binary = StiltworkBinary().string();
    // An empty variable counts as unset.
    if (const char* env = std::getenv("STILTWORK_BINARY"); env && *env) binary = env;
    if (!fs::exists(binary)) throw std::runtime_error("no stiltwork binary at " + binary);
    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // Appending keeps the output of earlier attempts when Start launches again, so the error
        // it throws at the end shows them all.
        int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (out >= 0) {
            ::dup2(out, STDOUT_FILENO);
            ::dup2(out, STDERR_FILENO);
        }
        // Failures in the child end with _exit, which skips the exit handlers and stdio buffers
        // copied from the test process. The codes tell the steps apart: 126 for the folder, 125
        // for the size limit, 127 for exec.
        if (::chdir(work.c_str()) != 0) ::_exit(126);
        if (fileSizeLimit > 0) {
            ::signal(SIGXFSZ, SIG_IGN);  // stays ignored across exec
            rlimit limit{rlim_t(fileSizeLimit), rlim_t(fileSizeLimit)};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(125);
        }
        ::setenv("TMPDIR", tmp.c_str(), 1);
        // Without a desktop the editor serves without opening a browser window, also when the
        // tests run inside one.
        ::unsetenv("DISPLAY");
        ::unsetenv("WAYLAND_DISPLAY");
        std::vector<char*> argv;
        argv.push_back(binary.data());
        // execv wants pointers to writable characters, so the arguments are copied; the copies
        // must outlive the call.
        std::vector<std::string> copy = args;
        for (auto& a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(binary.c_str(), argv.data());
        ::_exit(127);
    }
    return pid;
}

}  // namespace

void ServerProcess::Launch(const std::vector<std::string>& args) {
    pid_ = Spawn(args, work_, tmp_, output_, fileSizeLimit_);
}

int ServerProcess::RunBeside(const std::vector<std::string>& args, std::string* output, double seconds) {
    fs::path out = root_ / "beside.txt";
    std::error_code ec;
    // Spawn appends, so the output of an earlier run has to go first.
    fs::remove(out, ec);
    pid_t pid = Spawn(args, work_, tmp_, out, fileSizeLimit_);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    int status = 0;
    int code = -1;
    for (;;) {
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            // A process ended by a signal has no exit status and gives -1.
            code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            break;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            code = -2;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (output) *output = fs::exists(out, ec) ? ReadFile(out) : "";
    return code;
}

bool ServerProcess::Running() {
    if (pid_ <= 0) return false;
    int status = 0;
    // With WNOHANG, waitpid gives 0 while the child lives. Once it is reaped its id may be reused,
    // so pid_ is cleared and Stop cannot signal a stranger.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
    }
    return true;
}

bool ServerProcess::WaitUntilAnswering(double seconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        // A child that has died ends the wait at once instead of using up the time.
        if (!Running()) return false;
        if (port_ > 0) {
            httplib::Client client("127.0.0.1", port_);
            client.set_connection_timeout(1, 0);
            // Any HTTP response will do, whatever its status; only a failed request means another
            // round.
            if (auto res = client.Get("/log")) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

void ServerProcess::Start(const std::vector<std::string>& extra) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        port_ = FreePort();
        std::vector<std::string> args = {std::to_string(port_)};
        args.insert(args.end(), extra.begin(), extra.end());
        Launch(args);
        if (WaitUntilAnswering(30)) return;
        Stop();  // the port was taken meanwhile, or the process failed: try again
    }
    throw std::runtime_error("stiltwork did not come up:\n" + Output());
}

void ServerProcess::StartWithArgs(const std::vector<std::string>& args) {
    port_ = 0;
    Launch(args);
    static const std::regex address(R"(Open http://[^:/]+:(\d+)/)");
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline && Running()) {
        std::smatch m;
        std::string out = Output();
        if (std::regex_search(out, m, address)) {
            port_ = std::stoi(m[1].str());
            if (WaitUntilAnswering(30)) return;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    throw std::runtime_error("stiltwork did not come up:\n" + Output());
}

void ServerProcess::Stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    // Allows about two seconds (100 rounds of 20 ms) for a orderly end before SIGKILL. Running
    // reaps the child, so the early return needs no further wait.
    for (int i = 0; i < 100; ++i) {
        if (!Running()) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

std::string ServerProcess::Output() const {
    std::error_code ec;
    if (!fs::exists(output_, ec)) return {};
    return ReadFile(output_);
}

std::unique_ptr<httplib::Client> ServerProcess::Client() const {
    auto client = std::make_unique<httplib::Client>("127.0.0.1", port_);
    client->set_connection_timeout(5, 0);
    client->set_read_timeout(120, 0);
    client->set_write_timeout(120, 0);
    return client;
}

}  // namespace stiltwork::testing
