#pragma once
// One cut segment of a triangle by a horizontal plane, in the mesh's XY frame (mm).
#include <cstdint>

namespace stiltwork::geometry {

struct Point {
    float X1 = 0, Y1 = 0;
    float X2 = 0, Y2 = 0;
    std::uint32_t TriID = 0;

    bool operator==(const Point&) const = default;
};

}  // namespace stiltwork::geometry
