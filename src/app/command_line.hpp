#pragma once
// The editor's command line: `stiltwork [PORT] [MODEL...] [--listen ADDRESS]`.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace stiltwork::app {

struct EditorOptions {
    // Set when the first argument is a port (a decimal number greater than 0): the server then
    // runs in the foreground on it. Otherwise a free port is used.
    std::optional<int> port;
    // Where the server listens: the loopback address unless asked otherwise.
    std::string listen = "127.0.0.1";
    // Model or plate files to open (STL, OBJ, 3MF, a saved plate).
    std::vector<std::filesystem::path> files;
    // Started from the desktop's menus or a file manager, whose working directory is anybody's:
    // work in the user's data folder instead (DesktopWorkDir).
    bool desktop = false;
    bool help = false;
};

// A decimal number greater than 0 ("8085"); "abc", "0", "-5" and "" are not ports.
std::optional<int> ParsePort(std::string_view text);

// The first plain argument is the port when it is one, a file to open when it names an existing
// file, and is ignored otherwise (a free port is used). Every later plain argument is a file to
// open. Throws Error for "--listen" without an address, an unknown option, or a later argument
// that names no file.
EditorOptions ParseEditorOptions(const std::vector<std::string>& args);

// ${XDG_DATA_HOME:-$HOME/.local/share}/stiltwork.
std::filesystem::path DesktopWorkDir();

inline constexpr const char* kEditorUsage =
    "usage: stiltwork [PORT] [MODEL...] [--listen ADDRESS]\n"
    "  PORT              serve in the foreground on this port (otherwise a free port is used)\n"
    "  MODEL             STL, OBJ or 3MF files or saved plates to open; when an editor already\n"
    "                    runs in this folder, it opens them and this start ends\n"
    "  --listen ADDRESS  listen on ADDRESS instead of 127.0.0.1 (for example 0.0.0.0)\n"
    "  --desktop         work in ~/.local/share/stiltwork (how the desktop's menus start it)\n";

}  // namespace stiltwork::app
