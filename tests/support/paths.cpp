/*
 * Finds the data and binaries that tests use and gives them temporary folders and whole-file
 * reading and writing. Fixed locations come from build-time macros, and the shared folder can be
 * moved through the environment. The two folder classes work by lifetime: what their constructors
 * set up, their destructors undo.
 */
#include "support/paths.hpp"

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace stiltwork::testing {

namespace fs = std::filesystem;

fs::path SharedDir() {
    // An empty variable counts as unset; otherwise the fixtures would be looked for relative to
    // the current folder.
    if (const char* env = std::getenv("STILTWORK_SHARED"); env && *env) return env;
    return STILTWORK_SHARED_DEFAULT;
}

fs::path FixturesDir() { return SharedDir() / "fixtures"; }

fs::path OcctModel(const std::string& name) { return fs::path("/usr/share/opencascade/data/stl") / name; }

fs::path SourceDir() { return STILTWORK_SOURCE_DIR; }

fs::path StiltworkBinary() { return STILTWORK_BINARY; }

fs::path StandinHostBinary() { return STILTWORK_STANDIN_BINARY; }

TempDir::TempDir() {
    std::random_device rd;
    auto base = fs::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto candidate = base / ("stiltwork-test-" + std::to_string(rd()));
        // Returns false when the name already exists, so a folder of another run is never adopted
        // and the next number is tried. Other errors throw at once.
        if (fs::create_directory(candidate)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary test folder");
}

TempDir::~TempDir() {
    // The error is dropped, because an exception leaving a destructor would end the test program.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

ScratchTmp::ScratchTmp(const TempDir& tmp) : path_(tmp / "scratch") {
    fs::create_directories(path_);
    const char* old = std::getenv("TMPDIR");
    // Remembers unset apart from empty, so that the destructor can restore either.
    had_ = old != nullptr;
    saved_ = old ? old : "";
    ::setenv("TMPDIR", path_.c_str(), 1);
}

ScratchTmp::~ScratchTmp() {
    if (had_) ::setenv("TMPDIR", saved_.c_str(), 1);
    else ::unsetenv("TMPDIR");
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path.string());
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteFile(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace stiltwork::testing
