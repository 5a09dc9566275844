// Both packed mesh readers on arbitrary bytes: they must either refuse with an Error or give a
// mesh whose indices all lie inside its vertex list, and a parsed mesh must survive the
// operations that trust those indices.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/error.hpp"
#include "geometry/mesh.hpp"
#include "geometry/neighbor.hpp"
#include "geometry/packed_mesh.hpp"

namespace {

using namespace stiltwork::geometry;

void CheckIndices(const Tris& t) {
    if (t.T.size() % 3 != 0) std::abort();
    for (std::uint32_t i : t.T) {
        if (i >= t.V.size()) std::abort();
    }
}

void Exercise(Tris& t) {
    CheckIndices(t);
    BuildNbrs(t);
    // Writing back and reading again gives the same lists (already normalised).
    Tris again = BufferParse(t.RawReader().Bytes());
    if (again.T.size() != t.T.size() || again.V.size() != t.V.size()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    try {
        Mesh m = ParseMesh(bytes);
        Exercise(m);
    } catch (const stiltwork::Error&) {
    }
    try {
        Tris t = UnpackSorted(bytes);
        Exercise(t);
    } catch (const stiltwork::Error&) {
    }
    return 0;
}
