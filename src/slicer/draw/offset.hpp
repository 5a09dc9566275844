#pragma once
// Growing or shrinking layer outlines by a distance in pixels, to compensate resin that cures
// wider (or narrower) than the light that hits it.
#include "slicer/draw/polygon.hpp"

#include <vector>

namespace stiltwork::slicer {

// Offsets one closed outline by d pixels with miter joins (limit 2, arc tolerance 0.25): +d for
// a solid, −d for a hole, so a positive d grows solids and shrinks holes. Coordinates go through
// integers scaled by 100000. Three or more resulting outlines mean the offset tore the outline
// apart: the original is kept and the loss of detail logged.
std::vector<std::vector<poly::Point>> ErodeOffset(const std::vector<poly::Point>& points, bool filled, double d);

// Every polygon through ErodeOffset; the results keep the original's Filled flag and Area, and
// are no longer faulty.
std::vector<poly::Polygon> OffsetPolygons(const std::vector<poly::Polygon>& polygons, double d);

}  // namespace stiltwork::slicer
