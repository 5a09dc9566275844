/*
 * Splits the model's downward-facing area among the support points and turns each share into a pin
 * radius. Points and faces are hashed into cubes by the same key; each face gives its whole
 * projected area to one point, the closest within reach, and SizePins then scales and clamps the
 * sums.
 */
#include "supports/pin_sizing.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace stiltwork::supports {

using geometry::Vertex;

PinBounds PinBoundsOf(float frontRadius, float spacing) {
    PinBounds b;
    b.Nominal = frontRadius;
    b.NominalArea = spacing * spacing;
    b.Least = 0.75f * frontRadius;
    b.Most = frontRadius;
    return b;
}

std::vector<float> CarriedAreas(const geometry::Mesh& mesh, std::span<const SupportPoint> points, float spacing) {
    std::vector<float> area(points.size(), 0);
    // The negated test also catches a spacing that is not a number, and keeps the cell function
    // from dividing by zero.
    if (points.empty() || !(spacing > 0)) return area;
    // Points hashed into cubes of the reach, so each face looks at the 27 cubes round it.
    const float reach = 2 * spacing;
    // Floor, not truncation, keeps the two sides of zero apart: with a reach of 4, -1 falls in
    // cube -1 and 1 in cube 0.
    auto cell = [&](float v) { return std::int64_t(std::floor(v / reach)); };
    // Each axis keeps 21 bits, so cubes 2^21 apart share a key. That only lengthens a list, since
    // the distance is still measured.
    auto key = [](std::int64_t x, std::int64_t y, std::int64_t z) {
        return std::uint64_t((x & 0x1fffff) | ((y & 0x1fffff) << 21) | ((z & 0x1fffff) << 42));
    };
    std::unordered_map<std::uint64_t, std::vector<std::uint32_t>> cubes;
    for (std::size_t i = 0; i < points.size(); i++) {
        const SupportPoint& p = points[i];
        cubes[key(cell(p.X), cell(p.Y), cell(p.Z))].push_back(std::uint32_t(i));
    }
    // The downward faces by cube, so that each cube's neighbourhood is looked up once for all
    // its faces.
    struct Face {
        std::uint64_t Key;
        Vertex Middle;
        float Projected;
    };
    std::vector<Face> faces;
    for (std::uint32_t t = 0; t < mesh.Count(); t++) {
        auto [a, b, c] = mesh.Tri(t);
        const Vertex n = b.Sub(a).Cross(c.Sub(a));
        // The cross product is twice the facet's area long, so half its Z is the area seen from
        // below: a Z of -4 gives 2.
        if (!(n.Z < 0)) continue;
        const Vertex m = a.Add(b).Add(c).MulScalar(1.0f / 3);
        faces.push_back({key(cell(m.X), cell(m.Y), cell(m.Z)), m, -0.5f * n.Z});
    }
    std::stable_sort(faces.begin(), faces.end(), [](const Face& a, const Face& b) { return a.Key < b.Key; });
    std::vector<const std::vector<std::uint32_t>*> near;
    for (std::size_t f = 0; f < faces.size();) {
        const Vertex& m0 = faces[f].Middle;
        const std::int64_t cx = cell(m0.X), cy = cell(m0.Y), cz = cell(m0.Z);
        near.clear();
        for (std::int64_t x = cx - 1; x <= cx + 1; x++)
            for (std::int64_t y = cy - 1; y <= cy + 1; y++)
                for (std::int64_t z = cz - 1; z <= cz + 1; z++)
                    if (auto it = cubes.find(key(x, y, z)); it != cubes.end()) near.push_back(&it->second);
        std::size_t g = f;
        for (; g < faces.size() && faces[g].Key == faces[f].Key; g++) {
            int best = -1;
            // Starting at reach with a strict comparison leaves a face without a nearer point
            // uncounted; on a tie the point met first keeps it.
            float bestD = reach;
            for (const auto* list : near)
                for (std::uint32_t i : *list) {
                    const float d = points[i].Position().Distance(faces[g].Middle);
                    if (d < bestD) bestD = d, best = int(i);
                }
            if (best >= 0) area[std::size_t(best)] += faces[g].Projected;
        }
        f = g;
    }
    return area;
}

void SizePins(const geometry::Mesh& mesh, std::span<SupportPoint> points, float spacing, const PinBounds& bounds) {
    const std::vector<float> area = CarriedAreas(mesh, points, spacing);
    for (std::size_t i = 0; i < points.size(); i++) {
        // With a nominal pin of 0.2 for 4 mm², 3 mm² gives 0.173, while 1 mm² gives 0.1 and is
        // raised to the least, 0.15.
        const float r = bounds.Nominal * std::sqrt(area[i] / bounds.NominalArea);
        points[i].HeadFrontRadius = std::clamp(r, bounds.Least, bounds.Most);
    }
}

}  // namespace stiltwork::supports
