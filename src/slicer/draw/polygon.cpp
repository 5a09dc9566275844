/*
 * Measures the outline area by which the layer drawer sorts and counts polygons.
 */
#include "slicer/draw/polygon.hpp"

#include <cmath>

namespace stiltwork::slicer::poly {

float ShoelaceArea(const std::vector<Point>& points) {
    if (points.size() < 3) return 0;
    float sum = 0;
    for (size_t i = 0; i < points.size(); ++i) {
        const Point& a = points[i];
        const Point& b = points[i + 1 == points.size() ? 0 : i + 1];
        sum += a.X * b.Y - a.Y * b.X;
    }
    // A 2 by 3 rectangle sums to 12 or -12 depending on its winding; both give 6.
    return std::fabs(sum) / 2;
}

}  // namespace stiltwork::slicer::poly
