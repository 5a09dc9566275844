/*
 * Prepares evenly spaced angles and two vectors A and B perpendicular to the direction d, from
 * which Get computes points of a circle around any centre. d must have unit length, or the ring is
 * distorted.
 */
#include "supports/point_ring.hpp"

#include <cmath>

namespace stiltwork::supports {

PointRing::PointRing(int n, Vertex d) {
    const float twoPi = 2 * 3.1415927f;
    float step = twoPi / float(n);
    float sum = 0;
    for (int i = 0; sum < twoPi && i < n; i++) {
        Phis.push_back(float(i) * step);
        sum += step;
    }
    float x = d.X, y = d.Y, z = d.Z;
    auto isOne = [](float v) { return std::fabs(std::fabs(v) - 1) < 1e-20f; };
    if (isOne(x) || isOne(y) || isOne(z)) {
        // Rotating the coordinates is enough on an axis: (0, 0, 1) gives A = (1, 0, 0) and B = (0,
        // 1, 0).
        A = {z, x, y};
        B = {y, z, x};
    } else if (z == 0 || !std::isfinite(y / z)) {
        // Horizontal, off the axes: the general formula divides by z. Any two unit vectors
        // perpendicular to d serve.
        Vertex up{0, 0, 1};
        A = d.Cross(up).Normalize();
        B = d.Cross(A).Normalize();
    } else {
        // This slope makes A perpendicular to d: (0.6, 0, 0.8) gives A = (0, 1, 0) and B = (0.8,
        // 0, -0.6).
        float g = -y / z;
        float h = 1 / std::sqrt(g * g + 1);
        g = g * h;
        A = {0, h, g};
        B = {z * h - y * g, x * g, -x * h};
    }
}

Vertex PointRing::Get(int i, Vertex c, float r) const {
    float phi = Phis[i];
    return c.Add(A.MulScalar(r * std::cos(phi))).Add(B.MulScalar(r * std::sin(phi)));
}

}  // namespace stiltwork::supports
