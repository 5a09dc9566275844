#pragma once
// One place where a ray met a triangle, and the face modes that choose which side of a triangle
// counts. Hits double as support point candidates: the point generator makes some without a ray
// (no mesh, distance 0, face 0), and compares and de-duplicates them as whole values.
#include <cstddef>
#include <cstdint>
#include <functional>

#include "geometry/mesh.hpp"

namespace stiltwork::supports {

using geometry::Mesh;
using geometry::Vertex;

// 1: the triangle as stored (normal (B-A)x(C-A)); 2: its back (tested as C, B, A); 3: both,
// the back only when the front missed. Any other value tests nothing.
enum Face : int { FaceNone = 0, FaceFront = 1, FaceBack = 2, FaceBoth = 3 };

struct Hit {
    const geometry::Mesh* Mesh = nullptr;
    std::uint32_t PolyIdx = 0;
    Vertex Intersection;
    float Distance = 0;  // along the ray's unit direction
    int Face = 0;        // the side that was hit, 1 or 2

    bool operator==(const Hit&) const = default;
};

struct HitHash {
    std::size_t operator()(const Hit& h) const noexcept {
        std::size_t s = std::hash<const void*>()(h.Mesh);
        auto mix = [&s](std::size_t v) { s ^= v + 0x9e3779b97f4a7c15ull + (s << 6) + (s >> 2); };
        mix(h.PolyIdx);
        mix(std::hash<float>()(h.Intersection.X));
        mix(std::hash<float>()(h.Intersection.Y));
        mix(std::hash<float>()(h.Intersection.Z));
        mix(std::hash<float>()(h.Distance));
        mix(std::hash<int>()(h.Face));
        return s;
    }
};

}  // namespace stiltwork::supports
