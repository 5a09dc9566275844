#pragma once
#include <cmath>

namespace stiltwork::slicer::effects {

// How many whole steps of `step` fit in `length` (both in mm). A relative guard keeps lengths
// that are exact multiples in decimal (0.15 mm of 0.05 mm pixels) from truncating one short
// through binary rounding.
inline int WholeSteps(double length, double step) {
    if (step <= 0) return 0;
    return int(std::trunc(length / step * (1 + 1e-9)));
}

}  // namespace stiltwork::slicer::effects
