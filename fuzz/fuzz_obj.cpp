// The OBJ reader on arbitrary text: every mesh that comes out must index only its own finite
// vertices and keep its lowest corner first (within the welding quantum).
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "core/log.hpp"
#include "io/obj.hpp"
#include "io/reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static std::FILE* quiet = std::fopen("/dev/null", "w");
    stiltwork::log::SetOutput(quiet);
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    stiltwork::io::BufferedReader r(stiltwork::io::MemorySource(bytes));
    stiltwork::io::obj::OBJ mesh = stiltwork::io::obj::Parse(r, std::int64_t(size), "fuzz.obj");
    if (mesh.T.size() % 3 != 0) __builtin_trap();
    for (std::uint32_t id : mesh.T) {
        if (id >= mesh.V.size()) __builtin_trap();
    }
    for (const auto& v : mesh.V) {
        if (!std::isfinite(v.X) || !std::isfinite(v.Y) || !std::isfinite(v.Z)) __builtin_trap();
    }
    for (std::uint32_t i = 0; i < mesh.Count(); ++i) {
        auto [z1, z2, z3] = mesh.TriZ(i);
        // Welding may move a corner by up to one quantum after the rotation chose it.
        float low = std::min(z2, z3);
        if (z1 > low + 2e-5f + std::fabs(low) * 1e-6f) __builtin_trap();
    }
    return 0;
}
