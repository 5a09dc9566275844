#pragma once
// Print-time estimates from the history of earlier prints: the straight line through the two
// most recent prints of the same resin profile with different layer counts.
#include <cstdint>
#include <vector>

#include "plate/plate_struct.hpp"

namespace stiltwork::plate {

// 0 when the history says nothing reliable: fewer than two usable prints, no second print with
// another layer count, or per-layer times that differ by more than half of the newer one's.
std::int64_t EstimateUsingPast(const std::vector<PlateStruct>& plates, int profileID, int layers);

}  // namespace stiltwork::plate
