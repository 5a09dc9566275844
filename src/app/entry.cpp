#include "app/entry.hpp"

#include <cstdio>
#include <string>
#include <vector>

#include "app/command_line.hpp"
#include "app/embedded_assets.hpp"
#include "app/repair_command.hpp"
#include "app/single_instance.hpp"
#include "app/slice_command.hpp"
#include "app/start_up.hpp"
#include "app/window/appwin.hpp"
#include "app/window/last_port.hpp"
#include "core/log.hpp"
#include "plate/build_name.hpp"
#include "printfile/cli/convert_command.hpp"
#include "web/opened_files.hpp"

namespace stiltwork::app {

namespace {

// The page the window shows (and the address a user opens meanwhile).
std::string InterfaceURL(const web::WebServer& server) {
    std::string host = server.Address();
    if (host == "0.0.0.0" || host == "::" || host.empty()) host = "127.0.0.1";
    if (host.find(':') != std::string::npos) host = "[" + host + "]";
    return "http://" + host + ":" + std::to_string(server.Port()) + "/public/index.html?ApplicationMode=standalone";
}

int RunWindowed(EditorOptions options, EditorLock* lock);

// Makes the files absolute: the running editor that receives them may have another view of
// relative names only by accident.
std::vector<std::filesystem::path> Absolute(const std::vector<std::filesystem::path>& files) {
    std::vector<std::filesystem::path> out;
    for (const auto& f : files) out.push_back(std::filesystem::absolute(f).lexically_normal());
    return out;
}

// Another editor runs in this working directory: give it the files (and the focus) instead of
// starting a second one. Answers the exit status.
int HandToRunningEditor(const EditorOptions& options) {
    auto editor = FindRunningEditor();
    if (!editor) {
        std::fprintf(stderr, "stiltwork: another editor holds %s but does not say where it serves\n", kEditorLockFile);
        return 1;
    }
    try {
        HandOver(*editor, Absolute(options.files));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "stiltwork: %s\n", e.what());
        return 1;
    }
    if (options.files.empty())
        std::printf("Stiltwork already runs at http://%s:%d/\n", editor->host.c_str(), editor->port);
    else
        std::printf("Opened %zu file%s in the editor at http://%s:%d/\n", options.files.size(),
                    options.files.size() == 1 ? "" : "s", editor->host.c_str(), editor->port);
    return 0;
}

// Lets second starts find this editor and queues the files of the command line for the page.
void Announce(EditorLock* lock, const EditorOptions& options, const web::WebServer& server) {
    auto& opened = web::OpenedFiles::Instance();
    if (!options.files.empty()) opened.Add(options.files);
    if (!lock) return;
    try {
        opened.SetToken(lock->Publish(options.listen, server.Port()));
    } catch (const std::exception& e) {
        // Second starts then run editors of their own, as before there was a lock.
        log::Add("Start", log::Warning, e.what());
    }
}

int RunEditor(int argc, char** argv) {
    EditorOptions options;
    try {
        options = ParseEditorOptions(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "stiltwork: %s\n%s", e.what(), kEditorUsage);
        return 2;
    }
    if (options.help) {
        std::printf("%s", kEditorUsage);
        for (const auto& sub : SubCommands()) {
            std::printf("  %.*s  %.*s\n", int(sub.name.size()), sub.name.data(), int(sub.summary.size()),
                        sub.summary.data());
        }
        return 0;
    }
    if (options.desktop) {
        options.files = Absolute(options.files);
        std::error_code ec;
        std::filesystem::create_directories(DesktopWorkDir(), ec);
        std::filesystem::current_path(DesktopWorkDir(), ec);
        if (ec) {
            std::fprintf(stderr, "stiltwork: cannot work in %s: %s\n", DesktopWorkDir().c_str(), ec.message().c_str());
            return 1;
        }
    }
    std::unique_ptr<EditorLock> lock;
    bool lockUnusable = false;
    try {
        lock = EditorLock::Take();
    } catch (const std::exception& e) {
        // A working directory without a usable db/ still runs an editor, only not a single one.
        std::fprintf(stderr, "stiltwork: %s\n", e.what());
        lockUnusable = true;
    }
    // An explicit port without files asks for a server of its own, as it always did.
    bool wantsOwnServer = options.port && options.files.empty();
    if (!lock && !lockUnusable && !wantsOwnServer) return HandToRunningEditor(options);
    PrepareProcess();
    // The printer host's build flavour of the directory the editor works in.
    plate::UseHostBuild(plate::BuildFlavour::Read("build"));
    if (options.port) {
        // A fixed port: serve in the foreground.
        auto server = MakeWebServer(options, EmbeddedAssets());
        if (!server) return 1;
        try {
            Announce(lock.get(), options, *server);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "stiltwork: %s\n", e.what());
            return 2;
        }
        // The page's address too: a user who asked for a port opens the editor by hand.
        std::printf("Serving on %s:%d; the editor is at %s\n", server->Address().c_str(), server->Port(),
                    InterfaceURL(*server).c_str());
        std::fflush(stdout);
        server->Serve();
        return 0;
    }
    return RunWindowed(options, lock.get());
}

// The desktop editor: the interface in a browser window; the process ends when it closes.
// Where no window can be shown (no desktop, no browser) it keeps serving the address it prints.
int RunWindowed(EditorOptions options, EditorLock* lock) {
    // The browser keeps the plate and settings per origin: reopen on last run's port if free.
    if (int last = window::PreferredPort()) options.port = last;
    auto server = MakeWebServer(options, EmbeddedAssets());
    if (!server && options.port) {
        options.port.reset();
        server = MakeWebServer(options, EmbeddedAssets());
    }
    if (!server) return 1;
    window::RememberPort(server->Port());
    try {
        Announce(lock, options, *server);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "stiltwork: %s\n", e.what());
        return 2;
    }
    web::OpenedFiles::Instance().OnHandover(window::BringForward);
    log::Prepare();
    std::printf("Open %s\n", InterfaceURL(*server).c_str());
    std::fflush(stdout);
    server->Start();
    if (window::Setup(server->Port())) {
        server->Stop();
        return 0;
    }
    server->Wait();
    return 0;
}

}  // namespace

std::span<const SubCommand> SubCommands() {
    static const std::vector<SubCommand> commands = {
        {"convert", "convert a print file to another format", printfile::ConvertCommand},
        {"slice", "slice a model into a plate or a print file", SliceCommand},
        {"repair", "repair a model and write it as binary STL", RepairCommand},
    };
    return commands;
}

int Main(int argc, char** argv) {
    if (argc > 1) {
        for (const auto& sub : SubCommands()) {
            if (argv[1] != sub.name) continue;
            // The printer host's build flavour of the directory the command runs in.
            plate::UseHostBuild(plate::BuildFlavour::Read("build"));
            return sub.run(argc - 1, argv + 1);
        }
    }
    return RunEditor(argc, argv);
}

}  // namespace stiltwork::app
