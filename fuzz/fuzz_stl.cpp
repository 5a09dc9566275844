// The STL reader on arbitrary bytes, once with the true size and once with the size unknown,
// as an upload and a stream give it. Every mesh that comes out must index only its own
// finite vertices and keep its lowest corner first (within the welding quantum).
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "core/log.hpp"
#include "io/reader.hpp"
#include "io/stl.hpp"

namespace {

void Check(const stiltwork::geometry::Tris& mesh) {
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
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static std::FILE* quiet = std::fopen("/dev/null", "w");
    stiltwork::log::SetOutput(quiet);
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    for (std::int64_t announced : {std::int64_t(size), std::int64_t(0)}) {
        stiltwork::io::BufferedReader r(stiltwork::io::MemorySource(bytes));
        Check(stiltwork::io::stl::Parse(r, announced, "fuzz.stl"));
    }
    return 0;
}
