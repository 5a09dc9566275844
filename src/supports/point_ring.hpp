#pragma once
// Sample points on circles around a direction: clearance tests cast one ray per ring point so a
// head or bridge of some thickness, not just its axis, must be free of the model.
#include <vector>

#include "geometry/vertex.hpp"

namespace stiltwork::supports {

using geometry::Vertex;

struct PointRing {
    std::vector<float> Phis;
    Vertex A, B;  // unit vectors perpendicular to the direction

    PointRing(int n, Vertex d);
    Vertex Get(int i, Vertex centre, float r) const;
};

// The pin ring at the touched point and the back ring one head length along the direction.
struct Rings {
    float Rpin = 0, Rback = 0;
    Vertex Spin, Sback;
    PointRing Ring;

    Rings(float rPin, float rBack, float safety, float length, Vertex p, Vertex d)
        : Rpin(rPin + safety), Rback(rBack + safety), Spin(p), Sback(p.Add(d.MulScalar(length))), Ring(8, d) {}
    Vertex Pinring(int i) const { return Ring.Get(i, Spin, Rpin); }
    Vertex Backring(int i) const { return Ring.Get(i, Sback, Rback); }
};

}  // namespace stiltwork::supports
