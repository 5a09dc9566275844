/*
 * Recomputes each triangle's normal from its corners and compares its downward share with a cosine
 * limit.
 */
#include "supports/overhang.hpp"

#include <cmath>

namespace stiltwork::supports {

std::vector<std::uint32_t> Detect(const geometry::Mesh& mesh, float angle) {
    const float pi = 3.1415927f;
    float limit = std::cos(pi * angle / 180.0f);
    std::vector<std::uint32_t> out;
    for (std::uint32_t i = 0, n = mesh.Count(); i < n; i++) {
        auto [a, b, c] = mesh.Tri(i);
        geometry::Vertex nrm = b.Sub(a).Cross(c.Sub(a));
        float len = nrm.Length();
        if (!(len > 0)) continue;  // degenerate: no direction
        // At 60 degrees the limit is about 0.5, so a vertical wall, with a share of 0, is left
        // out.
        if (-nrm.Z / len > limit) out.push_back(i);
    }
    return out;
}

}  // namespace stiltwork::supports
