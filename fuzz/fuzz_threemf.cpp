// The 3MF reader on arbitrary bytes, through the whole path an upload takes (the standard
// decoder, then the text scan when that fails or finds nothing) and through the text scan
// alone. Every mesh that comes out must index only its own finite vertices.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "core/log.hpp"
#include "io/reader.hpp"
#include "io/threemf.hpp"

namespace {

void Check(const stiltwork::geometry::Tris& mesh) {
    if (mesh.T.size() % 3 != 0) __builtin_trap();
    for (std::uint32_t id : mesh.T) {
        if (id >= mesh.V.size()) __builtin_trap();
    }
    for (const auto& v : mesh.V) {
        if (!std::isfinite(v.X) || !std::isfinite(v.Y) || !std::isfinite(v.Z)) __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static std::FILE* quiet = std::fopen("/dev/null", "w");
    stiltwork::log::SetOutput(quiet);
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    stiltwork::io::BufferedReader r(stiltwork::io::MemorySource(bytes));
    Check(stiltwork::io::threemf::Parse(r, std::int64_t(size)));
    Check(stiltwork::io::threemf::ParseCustom(bytes));
    return 0;
}
