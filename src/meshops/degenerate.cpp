/*
 * Float tests for triangles without usable area and for numbers or points that are nearly equal.
 */
#include "meshops/degenerate.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace stiltwork::meshops {

bool IsDgnrt(geometry::Vertex p0, geometry::Vertex p1, geometry::Vertex p2, float eps) {
    geometry::Vertex e1 = p1.Sub(p0), e2 = p2.Sub(p0);
    float l1 = e1.LengthSquared(), l2 = e2.LengthSquared();
    if (l1 <= eps || l2 <= eps) return true;
    float d = e1.Dot(e2);
    // The left side equals the squared cross product, so this bounds the squared height over the
    // longer edge by eps.
    return l1 * l2 - d * d <= std::max(l1, l2) * eps;
}

bool AlmostEqual(float a, float b) {
    if (a == b) return true;
    constexpr float kRelative = 1e-6f;
    constexpr float kSmallest = std::numeric_limits<float>::min();
    float diff = std::fabs(a - b);
    float sum = std::fabs(a) + std::fabs(b);
    if (a == 0 || b == 0 || sum < kSmallest) return diff < kRelative * kSmallest;
    // Dividing by the sum makes 1 and 1.000001 equal (about 5e-7); the cap keeps an overflowed sum
    // from giving 0.
    return diff / std::min(sum, std::numeric_limits<float>::max()) < kRelative;
}

bool Coincide(geometry::Vertex a, geometry::Vertex b) {
    return AlmostEqual(a.X, b.X) && AlmostEqual(a.Y, b.Y) && AlmostEqual(a.Z, b.Z);
}

}  // namespace stiltwork::meshops
