#pragma once
// Solids of the support geometry as point lists with triangle and quad faces: frustums for
// pedestals, cylinders for pillars and bridges, spheres for junctions and joints, and pin
// shapes (two spheres joined by their common tangent cone) for heads and anchors. Every solid
// is closed and faces outward.
#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "geometry/mesh.hpp"

namespace stiltwork::supports {

using geometry::Vertex;

struct Contour3D {
    std::vector<Vertex> Points;
    std::vector<std::array<std::uint32_t, 3>> Faces3;
    std::vector<std::array<std::uint32_t, 4>> Faces4;

    void Merge(const Contour3D& other);
    void Transform(const std::function<Vertex(Vertex)>& f);
    // Quads (a, b, c, d) become (a, b, c) and (c, d, a); corners are welded.
    geometry::Mesh ToMesh() const;
};

// Each throws Error "most inputs must be positive" for inputs it cannot build.
Contour3D Halfcone(int n, float height, float rBottom, float rTop, float x, float y, float z);
Contour3D Cylinder(int n, float r, float height, float x, float y, float z);
// A sphere zone centred at the origin between the polar angles from and to (0 is the bottom
// pole, pi the top), with about 2 pi / step meridians; empty for a radius of about 0.
Contour3D Sphere(float r, float polarFrom, float polarTo, float step);
// A head along +Z: the back sphere at the origin, the pin sphere width + rBack + rPin above.
Contour3D Pinhead(int n, float rPin, float rBack, float width);
geometry::Tris Cube(float cx, float cy, float cz, float sx, float sy, float sz);

}  // namespace stiltwork::supports
