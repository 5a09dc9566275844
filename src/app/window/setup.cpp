#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "app/window/appwin.hpp"
#include "core/log.hpp"

namespace stiltwork::app::window {

namespace {

bool HasDesktop() {
    const char* x = std::getenv("DISPLAY");
    const char* w = std::getenv("WAYLAND_DISPLAY");
    return (x && *x) || (w && *w);
}

// Runs a program with arguments (no shell) and returns its exit status, -1 when it cannot run.
int Run(const std::vector<std::string>& argv) {
    pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) < 0 || !WIFEXITED(status)) return -1;
    int code = WEXITSTATUS(status);
    return code == 127 ? -1 : code;
}

// The window on screen, for BringForward; Setup owns it.
std::mutex shownMu;
Ui* shown = nullptr;

}  // namespace

void BringForward() {
    std::lock_guard lock(shownMu);
    if (!shown) return;
    try {
        shown->Activate();
    } catch (const std::exception& e) {
        log::Add("appwin", log::Warning, "bringing the window forward failed:", e.what());
    }
}

void PromptDownload() {
    if (!HasDesktop()) return;
    int answer = Run({"zenity", "--question", "--title", "Chrome not found", "--text",
                      "No Chrome/Chromium installation was found. Would you like to download and install it now?"});
    if (answer == -1 || answer == 0) Run({"xdg-open", "https://www.google.com/chrome/"});
}

bool Setup(int port) {
    // The entry has prepared the log before serving, so /crashed is right from the first request.
    if (!HasDesktop()) return false;
    std::unique_ptr<Ui> ui;
    try {
        ui = Ui::New("http://127.0.0.1:" + std::to_string(port) + "/public/index.html?ApplicationMode=standalone", "",
                     1600, 900,
                     {"--allow-running-insecure-content", "--disable-notifications", "--allow-insecure-localhost"});
    } catch (const std::exception& e) {
        log::Record("Browser", e.what());
        PromptDownload();
        return false;
    }
    try {
        ui->SetBounds({0, 0, 0, 0, "maximized"});
    } catch (const std::exception&) {
        // A window manager that refuses to maximise still shows the editor.
    }
    {
        std::lock_guard lock(shownMu);
        shown = ui.get();
    }
    ui->WaitDone();
    {
        std::lock_guard lock(shownMu);
        shown = nullptr;
    }
    try {
        ui->Close();
    } catch (const std::exception& e) {
        log::Add("appwin", log::Warning, e.what());
    }
    return true;
}

}  // namespace stiltwork::app::window
