#pragma once
// Convex hull of points in the plate plane (monotone chain).
#include <vector>

namespace stiltwork::supports {

struct HullPoint {
    double X = 0, Y = 0;
    bool operator==(const HullPoint&) const = default;
};

// Fewer than 4 points come back as given; otherwise the hull counter-clockwise, collinear
// points dropped.
std::vector<HullPoint> ConvexHull(std::vector<HullPoint> points);

}  // namespace stiltwork::supports
