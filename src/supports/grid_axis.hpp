#pragma once
// How the uniform grids divide an axis: the number of divisions follows the square root of the
// extent (a 100 mm model gets 5), and overlapping grids shift cells of that base size by a
// fraction of it so neighbouring cells share a band.
#include <vector>

namespace stiltwork::supports {

// max(1, round(0.5 * sqrt(extent))), half away from zero.
int GridDivisions(float extent);

struct Span {
    float Min = 0, Max = 0;
};

// count equal spans of [min, max], the last ending exactly at max.
std::vector<Span> EvenSpans(float min, float max, int count);
// Overlapping spans: base size s = (max - min) / base, step s * (1 - overlap), as many as it
// takes to cover [min, max]; the last ends exactly at max.
std::vector<Span> OverlapSpans(float min, float max, int base, float overlap);
// The smallest n >= 1 with n*s - (n-1)*overlap*s >= base*s.
int OverlapCount(int base, float overlap);

}  // namespace stiltwork::supports
