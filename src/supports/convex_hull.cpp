/*
 * Builds the hull by sorting the points by X, then Y, and growing a lower chain left to right and
 * an upper chain right to left, dropping chain ends until the new point makes a strict left turn
 * or one point is left.
 */
#include "supports/convex_hull.hpp"

#include <algorithm>

namespace stiltwork::supports {

std::vector<HullPoint> ConvexHull(std::vector<HullPoint> p) {
    if (p.size() < 4) return p;
    std::sort(p.begin(), p.end(),
              [](const HullPoint& a, const HullPoint& b) { return a.X != b.X ? a.X < b.X : a.Y < b.Y; });
    auto cross = [](const HullPoint& o, const HullPoint& a, const HullPoint& b) {
        return (a.X - o.X) * (b.Y - o.Y) - (a.Y - o.Y) * (b.X - o.X);
    };
    std::vector<HullPoint> lower, upper;
    for (const auto& q : p) {
        while (lower.size() >= 2 && !(cross(lower[lower.size() - 2], lower.back(), q) > 0)) lower.pop_back();
        lower.push_back(q);
    }
    for (auto it = p.rbegin(); it != p.rend(); ++it) {
        while (upper.size() >= 2 && !(cross(upper[upper.size() - 2], upper.back(), *it) > 0)) upper.pop_back();
        upper.push_back(*it);
    }
    std::vector<HullPoint> hull = lower;
    // Both chains contain the leftmost and rightmost points, so the upper one is added without its
    // two ends.
    if (upper.size() > 2) hull.insert(hull.end(), upper.begin() + 1, upper.end() - 1);
    return hull;
}

}  // namespace stiltwork::supports
