#include "supports/grid_axis.hpp"

#include <algorithm>
#include <cmath>

namespace stiltwork::supports {

int GridDivisions(float extent) {
    if (!(extent > 0)) return 1;
    return std::max(1, int(std::round(0.5f * std::sqrt(extent))));
}

std::vector<Span> EvenSpans(float min, float max, int count) {
    std::vector<Span> out(count);
    float w = (max - min) / float(count);
    for (int i = 0; i < count; i++) {
        out[i].Min = min + float(i) * w;
        out[i].Max = i == count - 1 ? max : min + float(i + 1) * w;
    }
    return out;
}

int OverlapCount(int base, float overlap) {
    if (overlap >= 1) return base;
    // n - (n - 1) * x >= base, in units of the base size; the small slack keeps exact cases
    // (x = 0.5 gives 2 * base - 1) from gaining a cell through rounding.
    int n = 1;
    while (double(n) - double(n - 1) * overlap < double(base) - 1e-9) n++;
    return n;
}

std::vector<Span> OverlapSpans(float min, float max, int base, float overlap) {
    int n = OverlapCount(base, overlap);
    float s = (max - min) / float(base);
    std::vector<Span> out(n);
    for (int i = 0; i < n; i++) {
        out[i].Min = min + float(i) * s * (1 - overlap);
        out[i].Max = i == n - 1 ? max : out[i].Min + s;
    }
    return out;
}

}  // namespace stiltwork::supports
