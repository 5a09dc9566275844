/*
 * Places meshes by a matrix, builds them from loose corners or indexed faces, and supplies the
 * polygon, direction, rotation and selection maths around that. Both mesh builders end in
 * MeshFromVertices, while Apply changes an existing mesh in place. Polygon helpers work in X and Y
 * alone. Several functions expect unit-length or non-degenerate input and don't check for it.
 */
#include "geometry/manipulate.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/error.hpp"
#include "core/log.hpp"

namespace stiltwork::geometry::manipulate {
namespace {

// Listed in the order in which Fields walks the matrix, since both JSON conversions pair key and
// float by index.
constexpr const char* kMatrixKeys[16] = {"x00", "x01", "x02", "x03", "x10", "x11", "x12", "x13",
                                         "x20", "x21", "x22", "x23", "x30", "x31", "x32", "x33"};

float* Fields(Matrix4& m) { return &m.X00; }
const float* Fields(const Matrix4& m) { return &m.X00; }

// The lowest corner first (the earlier one on equal Z), by a cyclic rotation.
void RotateLowestFirst(std::uint32_t* t, const std::vector<Vertex>& v) {
    // Strict comparisons keep the earlier corner on a tie. Rotating instead of swapping preserves
    // the winding: heights 3, 1, 2 become 1, 2, 3.
    int low = 0;
    if (v[t[1]].Z < v[t[low]].Z) low = 1;
    if (v[t[2]].Z < v[t[low]].Z) low = 2;
    std::rotate(t, t + low, t + 3);
}

}  // namespace

static_assert(sizeof(Matrix4) == 16 * sizeof(float), "matrix fields are sixteen packed floats");

// A missing or non-numeric key reads as 0, so an empty object gives the all-zero matrix, not the
// identity.
Matrix4 Matrix4FromJson(const nlohmann::json& j) {
    Matrix4 m;
    float* f = Fields(m);
    for (int i = 0; i < 16; ++i) {
        auto it = j.find(kMatrixKeys[i]);
        f[i] = it != j.end() && it->is_number() ? it->get<float>() : 0.0f;
    }
    return m;
}

nlohmann::json Matrix4ToJson(const Matrix4& m) {
    nlohmann::json j = nlohmann::json::object();
    const float* f = Fields(m);
    for (int i = 0; i < 16; ++i) j[kMatrixKeys[i]] = f[i];
    return j;
}

void Apply(Mesh& mesh, const Matrix4& matrix) {
    log::Add("manipulate", log::Notice, "Apply matrix to mesh...");
    // Each entry of V once, however many triangles share it.
    for (Vertex& v : mesh.V) v = matrix.MulPosition(v);
    // The matrix may have changed which corner is lowest, so this has to follow the vertex pass.
    for (std::size_t i = 0; i + 2 < mesh.T.size(); i += 3) RotateLowestFirst(&mesh.T[i], mesh.V);
    mesh.CalcBoundaries();
}

Mesh MeshFromVertices(std::span<const Vertex> corners) {
    std::uint32_t count = std::uint32_t(corners.size() / 3);
    Mesh mesh = Mesh::New();
    mesh.Allocate(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        const Vertex* c = &corners[3 * std::size_t(i)];
        mesh.AddTri(i, c[0], c[1], c[2]);
        mesh.UpdateBoundaries(c[0], c[1], c[2]);
    }
    mesh.Finalized();
    return mesh;
}

// Flattens the indexed faces into loose corners, three per face, and leaves joining them to
// MeshFromVertices. Coordinates narrow from double to float here.
Mesh D3ToMesh(std::span<const std::array<double, 3>> points,
              std::span<const std::vector<std::array<std::uint32_t, 3>>> faceLists) {
    std::vector<Vertex> corners;
    for (const auto& faces : faceLists) {
        for (const auto& face : faces) {
            for (std::uint32_t id : face) {
                // Checked before the point is read; ids are unsigned, so one comparison covers the
                // range.
                if (id >= points.size()) Fail("cannot build mesh: face point {} of {}", id, points.size());
                const auto& p = points[id];
                corners.push_back({float(p[0]), float(p[1]), float(p[2])});
            }
        }
    }
    return MeshFromVertices(corners);
}

// Even-odd test: each edge crossed to the right of the point flips the result, so winding doesn't
// matter.
bool InPolygon(std::span<const Vertex> polygon, float x, float y) {
    if (polygon.size() < 3) return false;
    bool inside = false;
    for (std::size_t i = 0, j = polygon.size() - 1; i < polygon.size(); j = i++) {
        const Vertex &a = polygon[i], &b = polygon[j];
        // The first condition counts a corner lying on the ray for one side only, and also skips
        // horizontal edges, which would otherwise divide by zero.
        if ((a.Y > y) != (b.Y > y) && x < (b.X - a.X) * (y - a.Y) / (b.Y - a.Y) + a.X) inside = !inside;
    }
    return inside;
}

// Shoelace sums weighted by each edge's cross product. Reversed winding flips the sign of both
// sums and area, so it cancels. The polygon must enclose some area, as the result is divided by
// it. A unit square from the origin has area 1 and cx 3, giving X = 3 / 6 = 0.5.
Vertex Centroid(std::span<const Vertex> polygon) {
    double area = 0, cx = 0, cy = 0;
    for (std::size_t i = 0; i < polygon.size(); ++i) {
        const Vertex& p = polygon[i];
        const Vertex& q = polygon[(i + 1) % polygon.size()];
        double c = double(q.Y) * p.X - double(q.X) * p.Y;
        area += c;
        cx += (double(p.X) + q.X) * c;
        cy += (double(p.Y) + q.Y) * c;
    }
    area /= 2;
    return {float(cx / (6 * area)), float(cy / (6 * area)), 0};
}

std::vector<Vertex>& Scale(std::vector<Vertex>& polygon, float f) {
    // Taken once before any point moves, as the loop would otherwise shift its own centre.
    Vertex c = Centroid(polygon);
    for (Vertex& p : polygon) {
        p.X = c.X + (p.X - c.X) * f;
        p.Y = c.Y + (p.Y - c.Y) * f;
    }
    return polygon;
}

// The angle is in radians, counter-clockwise: a quarter turn takes (1, 0) to (0, 1).
std::pair<float, float> RotateVec(float angle, float x, float y) {
    float c = std::cos(angle), s = std::sin(angle);
    return {x * c - y * s, x * s + y * c};
}

// Returns the angle from +Z, then the angle around Z from +X. The input must have unit length,
// because asin gives NaN beyond 1. FromSpheric reverses it.
std::pair<float, float> ToSpheric(float x, float y, float z) {
    return {std::numbers::pi_v<float> / 2 - std::asin(z), std::atan2(y, x)};
}

Vertex FromSpheric(float theta, float phi) {
    return {std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), std::cos(theta)};
}

// Builds 1 + cos and the cross product, which normalising turns into the half-angle quaternion. X
// to Y gives (1, 0, 0, 1), then about (0.707, 0, 0, 0.707), a quarter turn about Z. Neither vector
// may be zero.
Quaternion SetFrom2Vecs(Vertex from, Vertex to) {
    auto unit = [](Vertex v) {
        double l = std::sqrt(double(v.X) * v.X + double(v.Y) * v.Y + double(v.Z) * v.Z);
        return std::array<double, 3>{v.X / l, v.Y / l, v.Z / l};
    };
    auto f = unit(from), t = unit(to);
    double r = f[0] * t[0] + f[1] * t[1] + f[2] * t[2] + 1;
    Quaternion q;
    // Nearly opposite vectors have a vanishing cross product, so the branches below pick a
    // perpendicular axis for a half turn. Comparing X with Z keeps that axis from being zero.
    if (r >= 1e-5) {
        q = {r, f[1] * t[2] - f[2] * t[1], f[2] * t[0] - f[0] * t[2], f[0] * t[1] - f[1] * t[0]};
    } else if (std::fabs(f[0]) > std::fabs(f[2])) {
        q = {0, -f[1], f[0], 0};
    } else {
        q = {0, 0, -f[2], f[1]};
    }
    double l = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    if (l > 0) {
        for (double& c : q) c /= l;
    }
    return q;
}

// Computes q * v, then multiplies by the conjugate of q. A q that isn't of unit length also scales
// the result by its squared length.
Vertex ApplyQuaternion(Vertex v, const Quaternion& q) {
    auto [w, x, y, z] = q;
    double ix = w * v.X + y * v.Z - z * v.Y;
    double iy = w * v.Y + z * v.X - x * v.Z;
    double iz = w * v.Z + x * v.Y - y * v.X;
    double iw = -x * v.X - y * v.Y - z * v.Z;
    return {float(ix * w - iw * x - iy * z + iz * y), float(iy * w - iw * y - iz * x + ix * z),
            float(iz * w - iw * z - ix * y + iy * x)};
}

bool IsInCylinder(Vertex a, Vertex b, float r, Vertex q) {
    Vertex d = b.Sub(a);
    // The two dot products keep q between the end planes. The cross product's length is the
    // distance from the axis times the length of d, so r is scaled to match instead of dividing. a
    // and b must differ.
    return q.Sub(a).Dot(d) >= 0 && q.Sub(b).Dot(d) <= 0 && q.Sub(a).Cross(d).Length() <= r * d.Length();
}

std::vector<int> FindKSorted(const std::map<int, float>& values, std::string_view mode, std::size_t k) {
    std::vector<int> keys;
    keys.reserve(values.size());
    for (const auto& [key, value] : values) keys.push_back(key);
    bool ascending = mode == "min";
    // Keys arrive in ascending order and the sort is stable, so equal values keep the smaller key
    // first: {1: 5, 2: 3, 3: 3} with "min" and k = 2 gives 2, 3.
    std::stable_sort(keys.begin(), keys.end(), [&](int a, int b) {
        return ascending ? values.at(a) < values.at(b) : values.at(a) > values.at(b);
    });
    keys.resize(std::min(k, keys.size()));
    return keys;
}

}  // namespace stiltwork::geometry::manipulate
