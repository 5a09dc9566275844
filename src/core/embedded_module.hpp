#pragma once
// Shared objects carried inside the executable: code whose libraries cost much to load (their
// symbols are bound when they are loaded) is built as a module of its own, embedded at build
// time (stiltwork_embed_file) and loaded on first use. Being inside the executable, a module
// always matches it: no install or copy can separate the two or pair one with another's.
#include <string_view>

namespace stiltwork::core {

// Where a module's bytes are written to be loaded from.
enum class ModuleFile {
    Memory,     // an anonymous in-memory file (close-on-exec), loaded through /proc/self/fd
    Temporary,  // a file of the temporary folder, removed right after loading
};

// Loads the shared object made of `bytes` and answers the address of its unmangled symbol
// `entry`. The bytes go into an in-memory file, and into a temporary file when that cannot be
// made or loaded. The module stays loaded while the process runs; each call loads it anew, so a
// caller loads once and keeps the entry. Throws Error (internal), naming the module and why,
// when no way loads it or it lacks the entry.
void* LoadEmbeddedModule(std::string_view name, std::string_view bytes, const char* entry);
// The same through one way only.
void* LoadEmbeddedModule(std::string_view name, std::string_view bytes, const char* entry, ModuleFile via);

}  // namespace stiltwork::core
