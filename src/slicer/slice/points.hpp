#pragma once
// Cut segments and the loops made of them. A loop is an ordered list of segments; once
// oriented (OrderLines) each segment's second end meets the next one's first end and the
// polygon of the loop is the sequence of first ends.
#include <string>
#include <vector>

#include "geometry/point.hpp"

namespace stiltwork::slicer::slice {

using Point = geometry::Point;
using Points = std::vector<Point>;

// Orients the segments of a loop in place, each towards the next.
void OrderLines(Points& loop);

// Even-odd crossing test on the loop's first ends (half-open in y: a point on a horizontal
// edge follows the y < Y comparisons).
bool InPolygon(const Points& loop, float x, float y);

// Any end of p and any end of q closer than the tolerance in X and, at once, in Y (strictly).
bool Close(const Point& p, const Point& q, float tolerance);

struct MergeResult {
    std::vector<Points> merged;  // chains closed by the ladder, then those it left open
    std::string report;          // "line: " + "tol:joins:closed|..." (+ "|R:n"), or empty
    bool complete = true;        // no chain left open
    int leftOpen = 0;            // chains still open after the ladder (closed by their own ends)
};

// Joins the open chains of a layer end to end with a growing tolerance (0.001 mm up to 2 mm).
// A single chain comes back unchanged. Chains still open at the end come back as they are, to
// be drawn closed by their own ends like a single chain.
MergeResult MergeFaultyLoops(std::vector<Points> chains);

// Repeated point-in-polygon queries on one loop, answered exactly as InPolygon would but
// looking only at the edges that span the query's height.
class PolygonProbe {
  public:
    explicit PolygonProbe(const Points& loop);
    bool Inside(float x, float y) const;

  private:
    int Bucket(float y) const;

    const Points& loop_;
    float yMin_ = 0, yMax_ = 0;
    double scale_ = 0;
    std::vector<int> start_;  // per bucket, into edges_
    std::vector<int> edges_;  // vertex index i of edge (i, i-1)
};

}  // namespace stiltwork::slicer::slice
