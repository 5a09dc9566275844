#pragma once
#include <span>
#include <string_view>

namespace stiltwork::app {

// The process entry: `stiltwork [PORT] [--listen ADDRESS]` runs the editor; a first argument
// that names a sub-command runs that headless tool of the same binary instead.
int Main(int argc, char** argv);

struct SubCommand {
    std::string_view name;
    std::string_view summary;
    // Receives the arguments after the sub-command's name (argv[0] is the name).
    int (*run)(int argc, char** argv);
};

// The table of sub-commands (convert, slice, …).
std::span<const SubCommand> SubCommands();

}  // namespace stiltwork::app
