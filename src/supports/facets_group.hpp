#pragma once
// A connected group of triangles with the box of its triangles.
#include <cstdint>
#include <vector>

#include "geometry/boundaries.hpp"

namespace stiltwork::supports {

struct FacetsGroup {
    int Id = 0;
    std::vector<std::uint32_t> Facets;
    geometry::Boundaries BBox;
};

}  // namespace stiltwork::supports
