#pragma once
// One closed outline of a layer in pixel (or millimetre) coordinates, as the layer drawer keeps
// it between slicing and painting: solid outlines are painted in the fill colour, holes in the
// blank colour, largest first.
#include <vector>

namespace stiltwork::slicer::poly {

struct Point {
    float X = 0;
    float Y = 0;
    bool operator==(const Point&) const = default;
};

struct Polygon {
    std::vector<Point> Points;
    bool Filled = false;  // solid when true, hole when false
    bool Faulty = false;  // came from loop repair
    float Area = 0;       // absolute shoelace area of Points

    // Appends a point unless it repeats the last one (a repeated point adds nothing to the
    // outline but costs a zero-length edge in the rasteriser and the offsetter).
    void AddPoint(float x, float y) {
        if (!Points.empty() && Points.back().X == x && Points.back().Y == y) return;
        Points.push_back({x, y});
    }
    Point FirstPoint() const { return Points.empty() ? Point{} : Points.front(); }
};

// Half the absolute shoelace sum in float32, closing back to the first point; 0 below 3 points.
float ShoelaceArea(const std::vector<Point>& points);

}  // namespace stiltwork::slicer::poly
