#pragma once
// Small generated meshes for slicing tests, built the way every mesh enters the program: welded,
// lowest corner first, sorted bottom-up. Triangles face outwards (or inwards for the inner
// shell of a hollow body).
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numbers>
#include <vector>

#include "geometry/mesh.hpp"

namespace stiltwork::slicer::testmesh {

using geometry::Vertex;

class Builder {
  public:
    Builder() : t_(geometry::Tris::New()) {}

    // Adds the triangle turned so its normal agrees with `outward`.
    void Tri(Vertex a, Vertex b, Vertex c, Vertex outward) {
        Vertex n = b.Sub(a).Cross(c.Sub(a));
        if (n.Dot(outward) < 0) std::swap(b, c);
        t_.InsertTri(a, b, c);
    }
    void Quad(Vertex a, Vertex b, Vertex c, Vertex d, Vertex outward) {
        Tri(a, b, c, outward);
        Tri(a, c, d, outward);
    }
    // Axis-aligned box; inward = true for the inner shell of a hollow box.
    void Box(Vertex lo, Vertex hi, bool inward = false) {
        const float s = inward ? -1.0f : 1.0f;
        auto P = [&](int x, int y, int z) { return Vertex{x ? hi.X : lo.X, y ? hi.Y : lo.Y, z ? hi.Z : lo.Z}; };
        Quad(P(0, 0, 0), P(1, 0, 0), P(1, 1, 0), P(0, 1, 0), {0, 0, -s});
        Quad(P(0, 0, 1), P(1, 0, 1), P(1, 1, 1), P(0, 1, 1), {0, 0, s});
        Quad(P(0, 0, 0), P(1, 0, 0), P(1, 0, 1), P(0, 0, 1), {0, -s, 0});
        Quad(P(0, 1, 0), P(1, 1, 0), P(1, 1, 1), P(0, 1, 1), {0, s, 0});
        Quad(P(0, 0, 0), P(0, 1, 0), P(0, 1, 1), P(0, 0, 1), {-s, 0, 0});
        Quad(P(1, 0, 0), P(1, 1, 0), P(1, 1, 1), P(1, 0, 1), {s, 0, 0});
    }
    // A parametric closed surface on a (u, v) grid, u around and v along; `at` gives a point and
    // its outward direction.
    void Grid(int nu, int nv, bool closedV, const std::function<std::pair<Vertex, Vertex>(int, int)>& at) {
        for (int i = 0; i < nu; ++i) {
            for (int j = 0; j < (closedV ? nv : nv - 1); ++j) {
                auto [a, na] = at(i, j);
                auto [b, nb] = at((i + 1) % nu, j);
                auto [c, nc] = at((i + 1) % nu, (j + 1) % nv);
                auto [d, nd] = at(i, (j + 1) % nv);
                Vertex out = na.Add(nb).Add(nc).Add(nd);
                if (a.Sub(b).Length() < 1e-6f) {
                    Tri(a, c, d, out);  // pole below
                } else if (d.Sub(c).Length() < 1e-6f) {
                    Tri(a, b, c, out);  // pole above
                } else {
                    Quad(a, b, c, d, out);
                }
            }
        }
    }
    void Sphere(Vertex c, float r, int nu, int nv, bool inward = false) {
        const float s = inward ? -1.0f : 1.0f;
        Grid(nu, nv + 1, false, [=](int i, int j) {
            const double th = std::numbers::pi * j / nv, ph = 2 * std::numbers::pi * i / nu;
            Vertex d{float(std::sin(th) * std::cos(ph)), float(std::sin(th) * std::sin(ph)), float(-std::cos(th))};
            if (j == 0) d = {0, 0, -1};
            if (j == nv) d = {0, 0, 1};
            return std::pair{c.Add(d.MulScalar(r)), d.MulScalar(s)};
        });
    }
    // Ring of radius R in the XY plane, tube radius r.
    void Torus(Vertex c, float R, float r, int nu, int nv) {
        Grid(nu, nv, true, [=](int i, int j) {
            const double ph = 2 * std::numbers::pi * i / nu, th = 2 * std::numbers::pi * j / nv;
            Vertex d{float(std::cos(th) * std::cos(ph)), float(std::cos(th) * std::sin(ph)), float(std::sin(th))};
            Vertex ring{float(R * std::cos(ph)), float(R * std::sin(ph)), 0};
            return std::pair{c.Add(ring).Add(d.MulScalar(r)), d};
        });
    }
    geometry::Mesh Done() {
        t_.QuickFinalize();
        t_.SortByZ();
        return geometry::TriToMesh(std::move(t_));
    }

  private:
    geometry::Tris t_;
};

// A binary STL file read plainly (welded, sorted) for tests that need a real model.
inline geometry::Mesh ReadBinarySTL(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    geometry::Tris t = geometry::Tris::New();
    std::uint32_t n = 0;
    std::memcpy(&n, bytes.data() + 80, 4);
    for (std::uint32_t i = 0; i < n && 84 + 50ull * (i + 1) <= bytes.size(); ++i) {
        float f[12];
        std::memcpy(f, bytes.data() + 84 + 50ull * i, 48);
        t.InsertTri({f[3], f[4], f[5]}, {f[6], f[7], f[8]}, {f[9], f[10], f[11]});
    }
    t.QuickFinalize();
    t.SortByZ();
    return geometry::TriToMesh(std::move(t));
}

}  // namespace stiltwork::slicer::testmesh
