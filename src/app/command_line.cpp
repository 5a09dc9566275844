/*
 * Turns the editor's argument list into an EditorOptions and works out the folder that a desktop
 * start uses. ParseEditorOptions walks the arguments once from left to right, gives the first
 * plain one to ParsePort, and reports misuse by throwing through Fail. Options and plain arguments
 * may come in any order.
 */
#include "app/command_line.hpp"

#include <charconv>
#include <cstdlib>

#include "core/error.hpp"

namespace stiltwork::app {

std::optional<int> ParsePort(std::string_view text) {
    // from_chars alone would take "-5" and would stop quietly at the x of "80x"; the digit test
    // turns both away first.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    int port = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
    // A number too large for int, such as 99999999999, sets ec and so gives no port.
    if (ec != std::errc() || end != text.data() + text.size() || port <= 0) return std::nullopt;
    return port;
}

std::filesystem::path DesktopWorkDir() {
    const char* data = std::getenv("XDG_DATA_HOME");
    // Only an absolute path counts; a relative one falls through to HOME.
    if (data && *data == '/') return std::filesystem::path(data) / "stiltwork";
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home && *home ? home : "/tmp") / ".local" / "share" / "stiltwork";
}

EditorOptions ParseEditorOptions(const std::vector<std::string>& args) {
    EditorOptions options;
    bool first = true;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--listen") {
            if (i + 1 >= args.size() || args[i + 1].empty()) Fail("--listen needs an address");
            // The increment uses up the address, so the loop does not meet it again as a plain
            // argument.
            options.listen = args[++i];
        } else if (arg.starts_with("--listen=")) {
            options.listen = arg.substr(9);
            if (options.listen.empty()) Fail("--listen needs an address");
        } else if (arg == "--desktop") {
            options.desktop = true;
        } else if (arg == "-h" || arg == "--help") {
            options.help = true;
        } else if (arg.starts_with("--")) {
            Fail("unknown option {}", arg);
        } else if (first) {
            // The first plain argument is the port when it is one, a file when it names one;
            // anything else means "pick a port".
            first = false;
            options.port = ParsePort(arg);
            std::error_code ec;
            if (!options.port && std::filesystem::is_regular_file(arg, ec)) options.files.emplace_back(arg);
        } else {
            std::error_code ec;
            if (!std::filesystem::is_regular_file(arg, ec)) Fail("cannot open {}: no such file", arg);
            options.files.emplace_back(arg);
        }
    }
    return options;
}

}  // namespace stiltwork::app
