#pragma once
// Small meshes built in the tests.
#include <array>
#include <utility>

#include "geometry/mesh.hpp"

namespace stiltwork::geometry::testing {

// A closed, welded, outward-facing box from lo to hi (12 triangles, 8 vertices).
inline Mesh Cube(Vertex lo = {0, 0, 0}, Vertex hi = {1, 1, 1}) {
    auto c = [&](int i) { return Vertex{i & 1 ? hi.X : lo.X, i & 2 ? hi.Y : lo.Y, i & 4 ? hi.Z : lo.Z}; };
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

// A closed, welded, outward-wound box from lo to hi, each face divided into n × n squares of two
// facets, lowest corner first and sorted bottom-up as every mesh arrives.
inline Mesh GridBox(int n = 4, Vertex lo = {0, 0, 0}, Vertex hi = {10, 10, 10}) {
    Mesh m = Mesh::New();
    auto lerp = [](float a, float b, int i, int n) { return a + (b - a) * float(i) / float(n); };
    // Each face: an origin corner and two axes, chosen so that u × v points outward.
    struct Face {
        int axis;
        bool high;
    };
    for (Face face : {Face{0, false}, Face{0, true}, Face{1, false}, Face{1, true}, Face{2, false}, Face{2, true}}) {
        int u = (face.axis + 1) % 3, v = (face.axis + 2) % 3;
        if (!face.high) std::swap(u, v);
        auto point = [&](int i, int j) {
            float c[3];
            float l[3] = {lo.X, lo.Y, lo.Z}, h[3] = {hi.X, hi.Y, hi.Z};
            c[face.axis] = face.high ? h[face.axis] : l[face.axis];
            c[u] = lerp(l[u], h[u], i, n);
            c[v] = lerp(l[v], h[v], j, n);
            return Vertex{c[0], c[1], c[2]};
        };
        for (int i = 0; i < n; ++i) {
            for (int j = 0; j < n; ++j) {
                m.InsertTri(point(i, j), point(i + 1, j), point(i + 1, j + 1));
                m.InsertTri(point(i, j), point(i + 1, j + 1), point(i, j + 1));
            }
        }
    }
    m.Finalized();
    m.SortByZ();
    m.CalcBoundaries();
    return m;
}

}  // namespace stiltwork::geometry::testing
