#pragma once
// The browser keeps the interface's settings and plate per origin, so the window reopens on the
// port of the previous run whenever that port is still free.

#include <filesystem>

namespace stiltwork::app::window {

inline constexpr const char* kPortFile = "db/port";

// The port remembered in file when it can be listened on now; 0 (any free port) otherwise.
int PreferredPort(const std::filesystem::path& file = kPortFile);
// Keeps port for the next run (a failure to write only costs the next run its settings).
void RememberPort(int port, const std::filesystem::path& file = kPortFile);

}  // namespace stiltwork::app::window
