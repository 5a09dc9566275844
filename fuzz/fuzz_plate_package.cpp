// Plate package import (a native package and a zip of layer pictures) on arbitrary bytes: it
// must refuse them with an error or import them, and whatever the entry names say, nothing may
// be written outside the plate's own directory or left behind in the temporary directory.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/log.hpp"
#include "plate/plate_struct.hpp"

namespace {

namespace fs = std::filesystem;

// Only the input, the temporary folder and the store holding plate 1 may exist.
void CheckContained() {
    for (const auto& e : fs::directory_iterator(".")) {
        const std::string name = e.path().filename().string();
        if (name != "input.zip" && name != "tmp" && name != "public") __builtin_trap();
    }
    if (!fs::is_empty("tmp")) __builtin_trap();
    if (fs::exists("public")) {
        for (const auto& e : fs::directory_iterator("public")) {
            if (e.path().filename() != "plates") __builtin_trap();
        }
        for (const auto& e : fs::directory_iterator("public/plates")) {
            if (e.path().filename() != "1") __builtin_trap();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // A private working and temporary directory: the store lives at public/plates/ below it.
    std::string dir = (fs::temp_directory_path() / "stiltwork-fuzz-plate.XXXXXX").string();
    if (::mkdtemp(dir.data()) == nullptr) std::abort();
    static const std::string kept = dir;
    std::atexit([] {
        std::error_code ec;
        fs::remove_all(kept, ec);
    });
    fs::current_path(dir);
    fs::create_directories("tmp");
    ::setenv("TMPDIR", (fs::path(dir) / "tmp").c_str(), 1);
    static std::FILE* quiet = std::fopen("/dev/null", "w");
    stiltwork::log::SetOutput(quiet);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    {
        std::ofstream out("input.zip", std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    for (int kind = 0; kind < 2; ++kind) {
        stiltwork::plate::PlateStruct plate;
        plate.PlateID = 1;
        try {
            if (kind == 0) {
                plate.AddVatrix("input.zip");
            } else {
                plate.AddZIP("input.zip");
            }
        } catch (const std::exception&) {
        }
        CheckContained();
        fs::remove_all("public");
    }
    return 0;
}
