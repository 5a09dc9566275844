/*
 * Helpers for mesh tests: one loads an STL file and prepares it, the other picks a predictable
 * facet to damage.
 */
#include "meshops/shapes.hpp"

#include <cmath>
#include <limits>

#include "io/stl.hpp"

namespace stiltwork::meshops::testing {

Mesh LoadModel(const std::filesystem::path& path) {
    io::stl::STL stl = io::stl::Parse(io::FileReader(path.string()));
    Mesh m(std::move(static_cast<geometry::Tris&>(stl)));
    m.SortByZ();
    m.CalcBoundaries();
    return m;
}

std::uint32_t TopFacet(const Mesh& m) {
    std::uint32_t best = 0;
    float bestScore = std::numeric_limits<float>::max();
    for (std::uint32_t f = 0; f < m.Count(); ++f) {
        auto [a, b, c] = m.Tri(f);
        // Only facets lying flat at ZMax qualify, so the mesh bounds must be current. If none
        // does, facet 0 is returned; on a tie the lowest index wins.
        if (a.Z != b.Z || b.Z != c.Z || a.Z < m.ZMax) continue;
        float x = (a.X + b.X + c.X) / 3 - (m.XMin + m.XMax) / 2, y = (a.Y + b.Y + c.Y) / 3 - (m.YMin + m.YMax) / 2;
        if (x * x + y * y < bestScore) bestScore = x * x + y * y, best = f;
    }
    return best;
}

}  // namespace stiltwork::meshops::testing
