/*
 * Moves layer outlines in or out by a pixel distance with Clipper: OffsetPolygons feeds each
 * polygon's points through ErodeOffset and wraps whatever outlines come back as new polygons,
 * leaving its input unchanged.
 */
#include "slicer/draw/offset.hpp"

#include "core/log.hpp"

#include <polyclipping/clipper.hpp>

namespace stiltwork::slicer {

namespace {

constexpr double kScale = 100000;

}  // namespace

std::vector<std::vector<poly::Point>> ErodeOffset(const std::vector<poly::Point>& points, bool filled, double d) {
    ClipperLib::Path path;
    path.reserve(points.size());
    for (const poly::Point& p : points)
        path.emplace_back(ClipperLib::cInt(double(p.X) * kScale), ClipperLib::cInt(double(p.Y) * kScale));
    ClipperLib::ClipperOffset offset(2, 0.25);
    offset.AddPath(path, ClipperLib::jtMiter, ClipperLib::etClosedPolygon);
    ClipperLib::Paths solution;
    // The delta needs the same scale as the points: d = 1.5 gives 150000 for a solid and -150000
    // for a hole.
    offset.Execute(solution, (filled ? d : -d) * kScale);
    if (solution.size() >= 3) {
        log::Add("Render", log::Error,
                 "Erode algorithm split polygon into many parts which could cause bad output, revert back to "
                 "original polygon but end print could lose details");
        return {points};
    }
    std::vector<std::vector<poly::Point>> out;
    out.reserve(solution.size());
    for (const ClipperLib::Path& p : solution) {
        std::vector<poly::Point>& outline = out.emplace_back();
        outline.reserve(p.size());
        for (const ClipperLib::IntPoint& q : p)
            outline.push_back({float(double(q.X) / kScale), float(double(q.Y) / kScale)});
    }
    return out;
}

std::vector<poly::Polygon> OffsetPolygons(const std::vector<poly::Polygon>& polygons, double d) {
    std::vector<poly::Polygon> out;
    out.reserve(polygons.size());
    for (const poly::Polygon& p : polygons) {
        // An outline that shrinks to nothing returns no entry, so its polygon drops out of the
        // result.
        for (auto& outline : ErodeOffset(p.Points, p.Filled, d)) {
            poly::Polygon q;
            q.Points = std::move(outline);
            q.Filled = p.Filled;
            q.Faulty = false;
            q.Area = p.Area;
            out.push_back(std::move(q));
        }
    }
    return out;
}

}  // namespace stiltwork::slicer
