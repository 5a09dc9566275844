#pragma once
// Model and plate files the desktop asks the editor to open: named on the command line, handed
// over by a second start in the same working directory, or chosen with "Open with" in a file
// manager. They wait here until the page takes them; the page then uploads each one through the
// same road as its own Open, so a file opened from the desktop behaves exactly like one picked
// in the editor.
//
// A second start proves it is a local process of this user by a token that only the running
// editor's lock file holds (see app/single_instance.hpp); a web page cannot read that file, so
// it cannot make the editor read files off the disk.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace stiltwork::web {

// The header that carries the token of a hand-over.
inline constexpr const char* kHandoverTokenHeader = "X-Stiltwork-Token";

struct OpenedFile {
    std::string id;    // random; the page fetches the file's bytes by it
    std::string name;  // the file's own name ("bearing.stl")
    std::filesystem::path path;
};

class OpenedFiles {
  public:
    static OpenedFiles& Instance();

    // Queues files that exist as regular files (made absolute). Throws Error naming the first
    // that is not one; nothing is queued then.
    size_t Add(const std::vector<std::filesystem::path>& paths);
    // Takes every waiting file, waiting up to `wait` for one to arrive when none waits.
    std::vector<OpenedFile> Take(std::chrono::milliseconds wait);
    // The file behind an id handed out by Take.
    std::optional<std::filesystem::path> PathOf(std::string_view id) const;

    // The secret a second start must show; empty (the default) refuses every hand-over.
    void SetToken(std::string token);
    bool TokenMatches(std::string_view token) const;

    // Called after a second start handed files over (the window comes forward).
    void OnHandover(std::function<void()> handler);
    void NotifyHandover();

    // Forgets everything (tests).
    void Reset();

  private:
    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<OpenedFile> waiting_;
    std::vector<OpenedFile> taken_;
    std::string token_;
    std::function<void()> handover_;
};

}  // namespace stiltwork::web
