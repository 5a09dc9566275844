/*
 * Starts a child process and blocks in the constructor until its first output line reports the
 * ports it took, so a constructed object already has both. The accessors build addresses and
 * clients from those ports, and Stop() ends and reaps the child.
 */
#pragma once
// Runs the stand-in printer host (tools/standin_host) on loopback for a test: any free HTTP
// port, an SSDP port of its own, uploads kept in a private folder. Stopped by the destructor.
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/paths.hpp"

namespace stiltwork::testing {

class StandinHost {
  public:
    explicit StandinHost(std::vector<std::string> extra = {}) {
        int out[2];
        if (::pipe(out) != 0) throw std::runtime_error("pipe");
        std::vector<std::string> args{StandinHostBinary().string(),     "--port", "0", "--ssdp-port", "0", "--store",
                                      (dir_.path() / "plates").string()};
        args.insert(args.end(), extra.begin(), extra.end());
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            ::close(out[0]);
            // execv needs a null-terminated array of mutable pointers; these point into args,
            // which must stay unchanged until the call.
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        FILE* f = ::fdopen(out[0], "r");
        char line[256] = {};
        char addr[64] = {};
        if (!f || !std::fgets(line, sizeof line, f) ||
            std::sscanf(line, "listening %63[^:]:%d ssdp %d", addr, &port_, &ssdp_) != 3) {
            if (f) std::fclose(f);
            // A throwing constructor never runs the destructor, so the child is reaped here.
            Stop();
            throw std::runtime_error("stand-in host did not start");
        }
        std::fclose(f);
    }
    ~StandinHost() { Stop(); }
    StandinHost(const StandinHost&) = delete;
    StandinHost& operator=(const StandinHost&) = delete;

    void Stop() {
        // kill() with 0 or -1 would signal whole groups of processes; this also makes a second
        // Stop() harmless.
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    int Port() const { return port_; }
    int SSDPPort() const { return ssdp_; }
    std::string Host() const { return "127.0.0.1:" + std::to_string(port_); }
    std::filesystem::path Plates() const { return dir_.path() / "plates"; }
    std::unique_ptr<httplib::Client> Client() const {
        auto c = std::make_unique<httplib::Client>("127.0.0.1", port_);
        c->set_read_timeout(10);
        return c;
    }

  private:
    // Members are destroyed after the destructor body, so the child has ended before dir_ goes.
    TempDir dir_;
    pid_t pid_ = -1;
    int port_ = 0, ssdp_ = 0;
};

}  // namespace stiltwork::testing
