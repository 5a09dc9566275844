/*
 * Combines boxes corner by corner and leaves transforming to the matrix.
 */
#include "geometry/box.hpp"

#include "geometry/matrix.hpp"

namespace stiltwork::geometry {

Box Box::Intersection(const Box& b) const {
    // Without this test, separate boxes would yield a box whose Min exceeds its Max.
    if (!Intersects(b)) return {};
    return {Min.Max(b.Min), Max.Min(b.Max)};
}

Box Box::Extend(const Box& b) const {
    if (IsZero()) return b;
    return {Min.Min(b.Min), Max.Max(b.Max)};
}

Box Box::Transform(const Matrix& m) const { return m.MulBox(*this); }

}  // namespace stiltwork::geometry
