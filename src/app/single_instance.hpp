#pragma once
// One editor per working directory. The running editor holds a lock on "db/editor.lock" for as
// long as it lives and writes there the address it serves and a fresh secret; a second start
// finds the lock taken, hands its files to that editor over HTTP with the secret (which only
// processes that can read this user's working directory know), and exits. A lock file left by a
// crashed editor is not held by anyone, so the next start simply takes it over.
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace stiltwork::app {

inline constexpr const char* kEditorLockFile = "db/editor.lock";

struct RunningEditor {
    std::string host;  // an address the editor answers on from this machine
    int port = 0;
    std::string token;
};

class EditorLock {
  public:
    // Takes the lock of this working directory; nullptr when another editor holds it. Throws
    // Error when the lock file cannot be opened at all.
    static std::unique_ptr<EditorLock> Take(const std::filesystem::path& file = kEditorLockFile);
    ~EditorLock();
    EditorLock(const EditorLock&) = delete;
    EditorLock& operator=(const EditorLock&) = delete;

    // Tells second starts where to find this editor: writes the host, the port and a new
    // random secret, which it returns.
    std::string Publish(const std::string& listen, int port);

  private:
    explicit EditorLock(int fd) : fd_(fd) {}
    int fd_;
};

// The editor holding the lock, waiting up to `wait` for it to publish its address (it takes
// the lock a moment before it serves). nullopt when no editor holds the lock, or it never
// published.
std::optional<RunningEditor> FindRunningEditor(const std::filesystem::path& file = kEditorLockFile,
                                               std::chrono::milliseconds wait = std::chrono::seconds(10));

// Asks the running editor to open the files (absolute paths; none only brings its window
// forward). Throws Error with the editor's answer when it refuses or cannot be reached.
void HandOver(const RunningEditor& editor, const std::vector<std::filesystem::path>& files);

}  // namespace stiltwork::app
