#pragma once
// Runs the real build/stiltwork for API tests: on a free port, in a fresh working directory,
// with a private temporary directory (TMPDIR), its output kept in a file. Start() waits until
// the server answers; the destructor stops it.
//
//   testing::ServerProcess server;                 // folders made, nothing started
//   testing::WriteFile(server.TmpDir() / "lumo-x", "");
//   server.Start();
//   auto res = server.Client().Get("/api/editor/v1/progress/a");
#include <httplib.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/paths.hpp"

namespace stiltwork::testing {

class ServerProcess {
  public:
    ServerProcess();
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    // Starts `stiltwork PORT extra...` on a free port and waits until it answers. Throws
    // std::runtime_error (with the process output) when it does not come up.
    void Start(const std::vector<std::string>& extra = {});
    // Starts `stiltwork args...` as given, without a port of ours; waits until the output
    // shows the address it serves ("Open http://…:PORT/…") and it answers there.
    void StartWithArgs(const std::vector<std::string>& args);
    // Runs another `stiltwork args...` in the same working and temporary folders until it ends
    // and answers its exit status (-2 when it ran longer than seconds and was killed).
    int RunBeside(const std::vector<std::string>& args, std::string* output = nullptr, double seconds = 30);
    // Ends the process (SIGTERM, then SIGKILL) and waits for it.
    void Stop();
    bool Running();
    // Processes started from now on may write files of at most this many bytes: a write past it
    // fails with EFBIG ("File too large"), as on a full disk, and SIGXFSZ is ignored.
    void LimitFileSize(std::uint64_t bytes) { fileSizeLimit_ = bytes; }
    // The process id while it runs.
    pid_t Pid() const { return pid_; }

    int Port() const { return port_; }
    const std::filesystem::path& WorkDir() const { return work_; }
    const std::filesystem::path& TmpDir() const { return tmp_; }
    // Everything the process printed so far.
    std::string Output() const;

    // A client for 127.0.0.1:Port() with generous time-outs.
    std::unique_ptr<httplib::Client> Client() const;

  private:
    void Launch(const std::vector<std::string>& args);
    bool WaitUntilAnswering(double seconds);

    TempDir root_;
    std::filesystem::path work_, tmp_, output_;
    pid_t pid_ = -1;
    int port_ = 0;
    std::uint64_t fileSizeLimit_ = 0;  // 0: none
};

// A TCP port on 127.0.0.1 that was free a moment ago.
int FreePort();

}  // namespace stiltwork::testing
