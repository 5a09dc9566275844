/*
 * Computes triangle normals and areas, and turns points so that a plane's normal points along +Z.
 * The polygon test builds on both: it takes the normal from the first three points, rotates
 * polygon and point alike, then counts edge crossings in X and Y.
 */
#include "geometry/vertex.hpp"

#include "geometry/matrix.hpp"

namespace stiltwork::geometry {

Vertex Vertex::Transform(const Matrix& m) const { return m.MulPosition(*this); }

Vertex NormalCalc(Vertex p1, Vertex p2, Vertex p3) { return p2.Sub(p1).Cross(p3.Sub(p1)).Normalize(); }

Vertex Normal(Vertex p1, Vertex p2, Vertex p3) {
    Vertex c = p2.Sub(p1).Cross(p3.Sub(p1));
    float l = c.Length();
    // Only an exact zero is caught; a tiny sliver still gets a unit normal.
    if (l == 0) return {};
    return c.MulScalar(1.0f / l);
}

float Area(Vertex p1, Vertex p2, Vertex p3) { return p2.Sub(p1).Cross(p3.Sub(p1)).Length() * 0.5f; }

Vertex FindPlaneFromPoints(std::span<const Vertex> points) {
    // Too few points give the zero vector, but three collinear ones give non-numbers through
    // NormalCalc.
    if (points.size() < 3) return {};
    return NormalCalc(points[0], points[1], points[2]);
}

namespace {

// Rodrigues' rotation turning n onto +Z: about normalise(n × Z) (the X axis when n is already
// vertical), by the angle whose cosine is n·Z / |n|.
struct ToZRotation {
    Vertex k;
    float c, s;

    explicit ToZRotation(Vertex n) {
        Vertex z{0, 0, 1};
        Vertex axis = n.Cross(z);
        float l = axis.Length();
        // For n = (0, 0, -1) the cross product vanishes, c is -1 and s is 0, so the X axis gives a
        // half turn: (x, y, z) becomes (x, -y, -z).
        k = l < 1e-7f ? Vertex{1, 0, 0} : axis.MulScalar(1.0f / l);
        c = n.Dot(z) / n.Length();
        // Rounding can push the cosine just past 1, which would make the square root below a
        // non-number.
        c = c > 1 ? 1 : (c < -1 ? -1 : c);
        s = std::sqrt(1 - c * c);
    }
    Vertex operator()(Vertex v) const {
        return v.MulScalar(c).Add(k.Cross(v).MulScalar(s)).Add(k.MulScalar(k.Dot(v) * (1 - c)));
    }
};

}  // namespace

std::vector<Vertex> RotateVertices(std::span<const Vertex> points, Vertex n) {
    ToZRotation rot(n);
    std::vector<Vertex> out;
    out.reserve(points.size());
    for (Vertex p : points) out.push_back(rot(p));
    return out;
}

void RotateVerticesInPlace(std::span<Vertex> points, Vertex n) {
    ToZRotation rot(n);
    for (Vertex& p : points) p = rot(p);
}

bool Vertex::InPolygon(std::vector<Vertex>& polygon) const {
    if (polygon.size() < 3) return false;
    // Must be taken before the polygon is rotated, since the point needs the same rotation.
    Vertex n = FindPlaneFromPoints(polygon);
    RotateVerticesInPlace(polygon, n);
    Vertex p = ToZRotation(n)(*this);
    constexpr float eps = 1e-7f;
    bool inside = false;
    // j trails i by one and starts at the last point, so the closing edge is included.
    for (std::size_t i = 0, j = polygon.size() - 1; i < polygon.size(); j = i++) {
        Vertex a = polygon[i], b = polygon[j];
        Vertex pa{p.X, p.Y, 0}, aa{a.X, a.Y, 0}, bb{b.X, b.Y, 0};
        // A point on the outline counts as inside, whatever the parity so far.
        if (pa.Distance2D(aa) < eps || pa.SegmentDistance(aa, bb) < eps) return true;
        // The strict comparison on both ends counts a shared corner once and skips horizontal
        // edges, so the divisor is never zero.
        if ((a.Y > p.Y) != (b.Y > p.Y) && p.X < (b.X - a.X) * (p.Y - a.Y) / (b.Y - a.Y) + a.X) {
            inside = !inside;
        }
    }
    return inside;
}

}  // namespace stiltwork::geometry
