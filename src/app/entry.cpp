#include "app/entry.hpp"

#include <cstdio>
#include <string>
#include <vector>

#include "app/command_line.hpp"
#include "app/embedded_assets.hpp"
#include "app/slice_command.hpp"
#include "app/start_up.hpp"
#include "app/window/appwin.hpp"
#include "app/window/last_port.hpp"
#include "core/log.hpp"
#include "printfile/cli/convert_command.hpp"

namespace stiltwork::app {

namespace {

// The page the window shows (and the address a user opens meanwhile).
std::string InterfaceURL(const web::WebServer& server) {
    std::string host = server.Address();
    if (host == "0.0.0.0" || host == "::" || host.empty()) host = "127.0.0.1";
    if (host.find(':') != std::string::npos) host = "[" + host + "]";
    return "http://" + host + ":" + std::to_string(server.Port()) + "/public/index.html?ApplicationMode=standalone";
}

int RunWindowed(EditorOptions options);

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
    PrepareProcess();
    if (options.port) {
        // A fixed port: serve in the foreground.
        auto server = MakeWebServer(options, EmbeddedAssets());
        if (!server) return 1;
        std::printf("Serving on %s:%d\n", server->Address().c_str(), server->Port());
        std::fflush(stdout);
        server->Serve();
        return 0;
    }
    return RunWindowed(options);
}

// The desktop editor: the interface in a browser window; the process ends when it closes.
// Where no window can be shown (no desktop, no browser) it keeps serving the address it prints.
int RunWindowed(EditorOptions options) {
    // The browser keeps the plate and settings per origin: reopen on last run's port if free.
    if (int last = window::PreferredPort()) options.port = last;
    auto server = MakeWebServer(options, EmbeddedAssets());
    if (!server && options.port) {
        options.port.reset();
        server = MakeWebServer(options, EmbeddedAssets());
    }
    if (!server) return 1;
    window::RememberPort(server->Port());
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
    };
    return commands;
}

int Main(int argc, char** argv) {
    if (argc > 1) {
        for (const auto& sub : SubCommands()) {
            if (argv[1] == sub.name) return sub.run(argc - 1, argv + 1);
        }
    }
    return RunEditor(argc, argv);
}

}  // namespace stiltwork::app
