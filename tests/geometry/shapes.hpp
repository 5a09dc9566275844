#pragma once
// Small meshes built in the tests.
#include <array>

#include "geometry/mesh.hpp"

namespace stiltwork::geometry::testing {

// A closed, welded, outward-facing box from lo to hi (12 triangles, 8 vertices).
inline Mesh Cube(Vertex lo = {0, 0, 0}, Vertex hi = {1, 1, 1}) {
    auto c = [&](int i) {
        return Vertex{i & 1 ? hi.X : lo.X, i & 2 ? hi.Y : lo.Y, i & 4 ? hi.Z : lo.Z};
    };
    // Corners by bits (x, y, z); each face listed counter-clockwise seen from outside.
    const std::array<std::array<int, 4>, 6> faces = {{
        {0, 2, 3, 1},  // bottom, -Z
        {4, 5, 7, 6},  // top, +Z
        {0, 1, 5, 4},  // front, -Y
        {2, 6, 7, 3},  // back, +Y
        {0, 4, 6, 2},  // left, -X
        {1, 3, 7, 5},  // right, +X
    }};
    Mesh m = Mesh::New();
    for (const auto& f : faces) {
        m.InsertTri(c(f[0]), c(f[1]), c(f[2]));
        m.InsertTri(c(f[0]), c(f[2]), c(f[3]));
    }
    m.Finalized();
    m.CalcBoundaries();
    return m;
}

}  // namespace stiltwork::geometry::testing
