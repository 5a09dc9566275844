#pragma once
// Solids of revolution for the support tests (a mushroom whose cap is wider than its stem,
// spheres), built from a profile; boxes come from the geometry test shapes.
#include <cmath>
#include <utility>
#include <vector>

#include "geometry/mesh.hpp"
#include "geometry/shapes.hpp"

namespace stiltwork::supports::testing {

using geometry::Mesh;
using geometry::Vertex;

// Revolves a profile of (radius, z) pairs about the vertical axis through (cx, cy); the first
// and last pairs should lie on the axis (radius 0) to close the solid. Outward-facing.
inline Mesh Revolve(const std::vector<std::pair<float, float>>& profile, int segments, float cx = 0, float cy = 0) {
    Mesh m = Mesh::New();
    auto at = [&](std::size_t k, int s) {
        float a = float(s % segments) * 2.0f * float(M_PI) / float(segments);
        return Vertex{cx + profile[k].first * std::cos(a), cy + profile[k].first * std::sin(a), profile[k].second};
    };
    for (std::size_t k = 0; k + 1 < profile.size(); k++)
        for (int s = 0; s < segments; s++) {
            Vertex a = at(k, s), b = at(k, s + 1), c = at(k + 1, s + 1), d = at(k + 1, s);
            if (profile[k].first > 0) m.InsertTri(a, b, c);
            if (profile[k + 1].first > 0) m.InsertTri(a, c, d);
        }
    m.Finalized();
    m.SortByZ();
    m.CalcBoundaries();
    return m;
}

// A stem of radius 2 from z0 to z0 + 6 carrying a cap of radius 6 and height 3.
inline Mesh Mushroom(float z0 = 5, int segments = 32) {
    return Revolve({{0, z0}, {2, z0}, {2, z0 + 6}, {6, z0 + 6}, {6, z0 + 9}, {0, z0 + 9}}, segments);
}

inline Mesh Sphere(float r, Vertex c, int rings = 16, int segments = 24) {
    std::vector<std::pair<float, float>> p;
    for (int i = 0; i <= rings; i++) {
        float a = float(M_PI) * float(i) / float(rings);
        p.push_back({i == 0 || i == rings ? 0.0f : r * std::sin(a), c.Z - r * std::cos(a)});
    }
    return Revolve(p, segments, c.X, c.Y);
}

}  // namespace stiltwork::supports::testing
