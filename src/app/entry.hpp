#pragma once

namespace stiltwork::app {

// The process entry: `stiltwork [PORT]` runs the editor; sub-commands (convert, slice) run
// headless tools of the same binary.
int Main(int argc, char** argv);

}  // namespace stiltwork::app
