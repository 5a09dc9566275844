#pragma once
// The editor's window: a Chromium-family browser in application mode, driven over its remote
// debugging protocol, with a throw-away profile. The process ends when that window closes.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace stiltwork::app::window {

struct Bounds {
    int left = 0, top = 0, width = 0, height = 0;
    std::string windowState;  // "normal", "maximized", "minimized", "fullscreen"
};

// APPWINCHROME when it names an existing file, else the first standard browser path that
// exists, else "".
std::string LocateChrome();

// The debugging endpoint announced on a browser's standard error line, or "".
std::string DevToolsAddress(std::string_view line);

// A bound function: receives the call's arguments (a JSON array) and returns its result, or
// throws to reject the page's promise.
using Bound = std::function<nlohmann::json(const nlohmann::json& args)>;

class Chrome;

class Ui {
  public:
    // Starts the browser on url (empty: a blank page) with the profile directory (empty: a new
    // temporary one removed by Close). Throws stiltwork::Error when it cannot start or connect.
    static std::unique_ptr<Ui> New(std::string url, std::string profileDir, int width, int height,
                                   const std::vector<std::string>& extra);
    ~Ui();

    // Waits until the browser process has exited; false when the time ran out first.
    bool WaitDone(std::chrono::milliseconds limit);
    void WaitDone();
    bool IsDone();
    // Kills the browser, waits for it and removes the temporary profile (throws on failure).
    void Close();

    void SetBounds(const Bounds& bounds);
    Bounds GetBounds();
    // Restores a minimised window and brings it in front of the others.
    void Activate();
    void Load(const std::string& url);
    // The expression's value (promises awaited); throws with the page's error text.
    nlohmann::json Eval(const std::string& js);
    void Bind(const std::string& name, Bound function);

    const std::string& ProfileDir() const { return profileDir_; }
    int Pid() const;

  private:
    Ui() = default;
    std::shared_ptr<Chrome> chrome_;
    std::string tmpDir_, profileDir_;
};

// Shows the interface served on port and returns when its window closes (true). Returns false
// when no window can be shown here (no desktop, no browser): the caller keeps serving.
bool Setup(int port);

// Brings the window that Setup shows forward (a second start handed files over); does nothing
// while there is none.
void BringForward();

// Offers to install a browser and opens a download page when the user agrees.
void PromptDownload();

}  // namespace stiltwork::app::window
