#include "app/command_line.hpp"

#include <charconv>

#include "core/error.hpp"

namespace stiltwork::app {

std::optional<int> ParsePort(std::string_view text) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    int port = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (ec != std::errc() || end != text.data() + text.size() || port <= 0) return std::nullopt;
    return port;
}

EditorOptions ParseEditorOptions(const std::vector<std::string>& args) {
    EditorOptions options;
    bool first = true;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--listen") {
            if (i + 1 >= args.size() || args[i + 1].empty()) Fail("--listen needs an address");
            options.listen = args[++i];
        } else if (arg.starts_with("--listen=")) {
            options.listen = arg.substr(9);
            if (options.listen.empty()) Fail("--listen needs an address");
        } else if (arg == "-h" || arg == "--help") {
            options.help = true;
        } else if (arg.starts_with("--")) {
            Fail("unknown option {}", arg);
        } else if (first) {
            // The first plain argument is the port when it is one; anything else means "pick one".
            options.port = ParsePort(arg);
            first = false;
        }
    }
    return options;
}

}  // namespace stiltwork::app
