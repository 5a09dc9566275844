#pragma once
// The editor's command line: `stiltwork [PORT] [--listen ADDRESS]`.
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
    bool help = false;
};

// A decimal number greater than 0 ("8085"); "abc", "0", "-5" and "" are not ports.
std::optional<int> ParsePort(std::string_view text);

// Throws Error for "--listen" without an address or an unknown option.
EditorOptions ParseEditorOptions(const std::vector<std::string>& args);

inline constexpr const char* kEditorUsage =
    "usage: stiltwork [PORT] [--listen ADDRESS]\n"
    "  PORT              serve in the foreground on this port (otherwise a free port is used)\n"
    "  --listen ADDRESS  listen on ADDRESS instead of 127.0.0.1 (for example 0.0.0.0)\n";

}  // namespace stiltwork::app
