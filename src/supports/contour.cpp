/*
 * Builds the primitive solids of supports as shared points plus index faces: cones and cylinders
 * from one frustum builder, spheres and pinheads from stacked rings of latitude. A shape is made
 * upright, may be moved point by point with Transform and joined to others with Merge, and becomes
 * facets in ToMesh. Faces refer to points by index, so points may be moved but not reordered or
 * removed once faces exist. Triangles are wound counter-clockwise seen from outside. Cube stands
 * apart and returns an indexed triangle set directly.
 */
#include "supports/contour.hpp"

#include <cmath>

#include "core/error.hpp"

namespace stiltwork::supports {

namespace {

const float kPi = 3.1415927f;

[[noreturn]] void NotPositive() { Fail("most inputs must be positive"); }

// NaN and infinity both fail here; a plain range test such as rb < 0 would let NaN through.
bool Finite(std::initializer_list<float> v) {
    for (float x : v)
        if (!std::isfinite(x)) return false;
    return true;
}

// The shared layout of frustums and cylinders: top ring 0..n-1, bottom ring n..2n-1, bottom
// centre 2n, top centre 2n+1.
Contour3D Frustum(int n, float h, float rb, float rt, float x, float y, float z) {
    Contour3D c;
    float step = 2 * kPi / float(n);
    for (int i = 0; i < n; i++)
        c.Points.push_back({x + rt * std::cos(float(i) * step), y + rt * std::sin(float(i) * step), z + h});
    for (int i = 0; i < n; i++)
        c.Points.push_back({x + rb * std::cos(float(i) * step), y + rb * std::sin(float(i) * step), z});
    c.Points.push_back({x, y, z});
    c.Points.push_back({x, y, z + h});
    std::uint32_t N = n;
    for (std::uint32_t j = 0; j + 1 < N; j++) {
        c.Faces3.push_back({j, j + N, j + N + 1});
        c.Faces3.push_back({j, j + N + 1, j + 1});
        c.Faces3.push_back({j, j + 1, 2 * N + 1});
        c.Faces3.push_back({2 * N, j + N + 1, j + N});
    }
    // The loop stops one side short because j + 1 would run past the ring; these four faces join
    // the last side back to point 0.
    c.Faces3.push_back({0, N - 1, N});
    c.Faces3.push_back({N - 1, 2 * N - 1, N});
    c.Faces3.push_back({2 * N + 1, N - 1, 0});
    c.Faces3.push_back({N, 2 * N - 1, 2 * N});
    return c;
}

// Rings of a sphere zone: k meridians, heights between zFrom and zTo evenly spaced on the
// lattice j * 2r / k - r, with the zone's own end heights as first and last ring.
struct Zone {
    std::vector<float> Z;
    bool BottomPole = false, TopPole = false;
};

// from and to are angles measured from the bottom pole, so height is -r * cos(angle): 0 is the
// bottom and pi the top. With r = 1, k = 4 and the full range, dz is 0.5 and the rings lie at
// -0.5, 0 and 0.5 between two poles.
Zone ZoneRings(float r, float from, float to, int k) {
    Zone z;
    float zf = -r * std::cos(from), zt = -r * std::cos(to);
    z.BottomPole = from <= 1e-6f;
    z.TopPole = to >= kPi - 1e-6f;
    float dz = 2 * r / float(std::max(k, 2));
    if (!z.BottomPole) z.Z.push_back(zf);
    for (int j = 1; j * dz < 2 * r - 1e-6f * r; j++) {
        float h = float(j) * dz - r;
        // Lattice heights almost level with an end ring are dropped, otherwise a band of near-zero
        // height would appear beside it.
        if (h > zf + 1e-4f * r && h < zt - 1e-4f * r) z.Z.push_back(h);
    }
    if (!z.TopPole) z.Z.push_back(zt);
    return z;
}

// Appends a zone's rings (and poles) to c, centred at height cz; returns the first and last
// ring's first point index (or -1 for a pole end).
std::pair<long, long> AddZone(Contour3D& c, float r, const Zone& zone, int k, float cz) {
    std::uint32_t base = std::uint32_t(c.Points.size());
    long first = -1, last = -1;
    std::uint32_t bottomPole = 0, topPole = 0;
    if (zone.BottomPole) {
        bottomPole = std::uint32_t(c.Points.size());
        c.Points.push_back({0, 0, cz - r});
    }
    std::vector<std::uint32_t> ringStart;
    for (float h : zone.Z) {
        ringStart.push_back(std::uint32_t(c.Points.size()));
        // Rounding can leave r * r - h * h slightly below zero near a pole; fabs keeps the root
        // from becoming NaN.
        float rr = std::sqrt(std::fabs(r * r - h * h));
        for (int m = 0; m < k; m++) {
            float a = 2 * kPi * float(m) / float(k);
            c.Points.push_back({rr * std::cos(a), rr * std::sin(a), cz + h});
        }
    }
    if (zone.TopPole) {
        topPole = std::uint32_t(c.Points.size());
        c.Points.push_back({0, 0, cz + r});
    }
    std::uint32_t K = k;
    for (std::size_t i = 0; i + 1 < ringStart.size(); i++) {
        std::uint32_t a = ringStart[i], b = ringStart[i + 1];
        for (std::uint32_t m = 0; m < K; m++) {
            // The last meridian wraps to the first, as a ring has no duplicate closing point.
            std::uint32_t m1 = (m + 1) % K;
            c.Faces3.push_back({a + m, a + m1, b + m1});
            c.Faces3.push_back({b + m1, b + m, a + m});
        }
    }
    // A pole closes its end with a fan, the bottom one turned the other way round so that it faces
    // down. An end without a pole stays open for the caller to join.
    if (!ringStart.empty()) {
        if (zone.BottomPole)
            for (std::uint32_t m = 0; m < K; m++)
                c.Faces3.push_back({bottomPole, ringStart.front() + (m + 1) % K, ringStart.front() + m});
        if (zone.TopPole)
            for (std::uint32_t m = 0; m < K; m++)
                c.Faces3.push_back({topPole, ringStart.back() + m, ringStart.back() + (m + 1) % K});
        first = zone.BottomPole ? -1 : long(ringStart.front());
        last = zone.TopPole ? -1 : long(ringStart.back());
    }
    (void)base;
    return {first, last};
}

}  // namespace

void Contour3D::Merge(const Contour3D& o) {
    // Taken before the insert, since the appended faces must be shifted by the old point count.
    std::uint32_t off = std::uint32_t(Points.size());
    Points.insert(Points.end(), o.Points.begin(), o.Points.end());
    for (auto f : o.Faces3) Faces3.push_back({f[0] + off, f[1] + off, f[2] + off});
    for (auto f : o.Faces4) Faces4.push_back({f[0] + off, f[1] + off, f[2] + off, f[3] + off});
}

// Only positions change, so an f that mirrors would turn the faces inside out.
void Contour3D::Transform(const std::function<Vertex(Vertex)>& f) {
    for (Vertex& p : Points) p = f(p);
}

geometry::Mesh Contour3D::ToMesh() const {
    geometry::Mesh m = geometry::Mesh::New();
    // A quad counts twice because it is split along its 0-2 diagonal; i then runs through exactly
    // this many slots.
    m.Allocate(std::uint32_t(Faces3.size() + 2 * Faces4.size()));
    std::uint32_t i = 0;
    for (auto f : Faces3) {
        m.AddTri(i++, Points[f[0]], Points[f[1]], Points[f[2]]);
        m.UpdateBoundaries(Points[f[0]], Points[f[1]], Points[f[2]]);
    }
    for (auto f : Faces4) {
        m.AddTri(i++, Points[f[0]], Points[f[1]], Points[f[2]]);
        m.AddTri(i++, Points[f[2]], Points[f[3]], Points[f[0]]);
        m.UpdateBoundaries(Points[f[0]], Points[f[1]], Points[f[2]]);
        m.UpdateBoundaries(Points[f[2]], Points[f[3]], Points[f[0]]);
    }
    m.QuickFinalize();
    return m;
}

Contour3D Halfcone(int n, float h, float rb, float rt, float x, float y, float z) {
    if (n <= 0 || !(h > 0) || !Finite({h, rb, rt, x, y, z}) || rb < 0 || rt < 0) NotPositive();
    return Frustum(n, h, rb, rt, x, y, z);
}

Contour3D Cylinder(int n, float r, float h, float x, float y, float z) {
    if (n <= 0 || !Finite({r, h, x, y, z})) NotPositive();
    return Frustum(n, h, r, r, x, y, z);
}

// step is the angle between meridians, with at least three of them: 0.5 gives floor(12.57) = 12. A
// partial range leaves the cut ends open, and a radius near zero or a step that is not positive
// gives an empty contour.
Contour3D Sphere(float r, float from, float to, float step) {
    Contour3D c;
    if (std::fabs(r) <= 1e-6f || !(step > 0)) return c;
    int k = std::max(3, int(std::floor(2 * kPi / step)));
    AddZone(c, r, ZoneRings(r, from, to, k), k, 0);
    return c;
}

Contour3D Pinhead(int n, float rPin, float rBack, float width) {
    if (n <= 0 || !(width >= 0) || !(rBack > 0) || !(rPin > 0) || !Finite({rPin, rBack, width})) NotPositive();
    float d = width + rBack + rPin;
    float ratio = std::clamp((rBack - rPin) / d, -1.0f, 1.0f);
    // The angle at which one cone touches both spheres, the back one at the origin and the pin one
    // at height d. With rPin 0.2, rBack 0.5 and width 1, d is 1.7, the ratio 0.176 and e about
    // 1.75, so the back sphere ends at height 0.088 and the pin starts at 1.735.
    float e = std::asin(ratio) + kPi / 2;
    int k = std::max(3, n);
    Contour3D c;
    auto back = AddZone(c, rBack, ZoneRings(rBack, 0, e, k), k, 0);
    auto pin = AddZone(c, rPin, ZoneRings(rPin, e, kPi, k), k, d);
    // The band along the tangent cone between the back zone's last ring and the pin's first.
    std::uint32_t a = std::uint32_t(back.second), b = std::uint32_t(pin.first);
    // Both zones use the same k, so point m of one ring lies on the same meridian as point m of
    // the other. The band needs real ring indices, which holds while e stays clear of both poles.
    std::uint32_t K = k;
    for (std::uint32_t m = 0; m < K; m++) {
        std::uint32_t m1 = (m + 1) % K;
        c.Faces3.push_back({a + m, a + m1, b + m1});
        c.Faces3.push_back({b + m1, b + m, a + m});
    }
    return c;
}

// (cx, cy, cz) is the lowest corner, not the centre. Bits 0, 1 and 2 of i add the x, y and z
// sizes, so corner 5 is (cx + sx, cy, cz + sz), and the face table relies on this numbering.
geometry::Tris Cube(float cx, float cy, float cz, float sx, float sy, float sz) {
    geometry::Tris t;
    for (int i = 0; i < 8; i++) t.V.push_back({cx + (i & 1 ? sx : 0), cy + (i & 2 ? sy : 0), cz + (i & 4 ? sz : 0)});
    const std::uint32_t f[12][3] = {{0, 2, 3}, {0, 3, 1}, {4, 5, 7}, {4, 7, 6}, {0, 1, 5}, {0, 5, 4},
                                    {2, 6, 7}, {2, 7, 3}, {0, 4, 6}, {0, 6, 2}, {1, 3, 7}, {1, 7, 5}};
    for (auto& tri : f) t.T.insert(t.T.end(), std::begin(tri), std::end(tri));
    t.SortVertexes();
    return t;
}

}  // namespace stiltwork::supports
