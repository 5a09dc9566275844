#include "supports/pin_sizing.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <unordered_map>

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
    if (points.empty() || !(spacing > 0)) return area;
    // Points hashed into cubes of the reach, so each face looks at the 27 cubes round it.
    const float reach = 2 * spacing;
    auto cell = [&](float v) { return std::int64_t(std::floor(v / reach)); };
    auto key = [](std::int64_t x, std::int64_t y, std::int64_t z) {
        return std::uint64_t((x & 0x1fffff) | ((y & 0x1fffff) << 21) | ((z & 0x1fffff) << 42));
    };
    std::unordered_map<std::uint64_t, std::vector<std::uint32_t>> cubes;
    for (std::size_t i = 0; i < points.size(); i++) {
        const SupportPoint& p = points[i];
        cubes[key(cell(p.X), cell(p.Y), cell(p.Z))].push_back(std::uint32_t(i));
    }
    for (std::uint32_t t = 0; t < mesh.Count(); t++) {
        auto [a, b, c] = mesh.Tri(t);
        const Vertex n = b.Sub(a).Cross(c.Sub(a));
        if (!(n.Z < 0)) continue;
        const float projected = -0.5f * n.Z;
        const Vertex m = a.Add(b).Add(c).MulScalar(1.0f / 3);
        const std::int64_t cx = cell(m.X), cy = cell(m.Y), cz = cell(m.Z);
        int best = -1;
        float bestD = reach;
        for (std::int64_t x = cx - 1; x <= cx + 1; x++)
            for (std::int64_t y = cy - 1; y <= cy + 1; y++)
                for (std::int64_t z = cz - 1; z <= cz + 1; z++) {
                    auto it = cubes.find(key(x, y, z));
                    if (it == cubes.end()) continue;
                    for (std::uint32_t i : it->second) {
                        const float d = points[i].Position().Distance(m);
                        if (d < bestD) bestD = d, best = int(i);
                    }
                }
        if (best >= 0) area[std::size_t(best)] += projected;
    }
    return area;
}

void SizePins(const geometry::Mesh& mesh, std::span<SupportPoint> points, float spacing, const PinBounds& bounds) {
    const std::vector<float> area = CarriedAreas(mesh, points, spacing);
    for (std::size_t i = 0; i < points.size(); i++) {
        const float r = bounds.Nominal * std::sqrt(area[i] / bounds.NominalArea);
        points[i].HeadFrontRadius = std::clamp(r, bounds.Least, bounds.Most);
    }
}

}  // namespace stiltwork::supports
