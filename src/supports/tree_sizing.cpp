#include "supports/tree_sizing.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "supports/auto_tree.hpp"

namespace stiltwork::supports {

namespace {
// Pillars up to this height (mm) stand stiff enough as they are; above it a pillar gains its
// own radius of width at the foot every kWidenEveryMM of height.
constexpr float kStiffUpToMM = 10;
constexpr float kWidenEveryMM = 50;
// Each bridge landing on a pillar adds this share of its radius.
constexpr float kPerBridge = 0.1f;
// No foot wider than this many radii: beyond it the taper is resin, not stiffness.
constexpr float kMostWidening = 1.6f;
}  // namespace

float PillarFootRadius(float r, float h, std::uint32_t bridges) {
    if (!(r > 0) || !(h > 0)) return r;
    const float f = 1 + std::max(0.0f, h - kStiffUpToMM) / kWidenEveryMM + kPerBridge * float(bridges);
    return r * std::min(f, kMostWidening);
}

float FreeLength(const TreeBuild& t, const Pillar& p) {
    // The braces' ends on the pillar hold it sideways: it can bow only between two of them, or
    // between one and its foot or its top. A braced pair is a truss many times stiffer than
    // either pillar, so the longest of these stretches is what the pillar must stand alone.
    std::vector<float> held{p.Endpt.Z, p.Endpt.Z + p.Height};
    for (int c : p.CrossBridges) {
        if (c < 0 || std::size_t(c) >= t.Crossbridges.size()) continue;
        const Bridge& b = t.Crossbridges[std::size_t(c)];
        for (const Vertex& end : {b.Startp, b.Endp})
            if (std::hypot(end.X - p.Endpt.X, end.Y - p.Endpt.Y) < 1e-3f) held.push_back(end.Z);
    }
    std::sort(held.begin(), held.end());
    float longest = 0;
    for (std::size_t i = 1; i < held.size(); i++) longest = std::max(longest, held[i] - held[i - 1]);
    return longest;
}

void SizeByLoad(TreeBuild& t) {
    // An anchor holds on the model what its pillar carries: its own head and every head bridged
    // onto the pillar. Its pin's section is at least theirs together (up to the back radius), its
    // ends where they were.
    for (Head& a : t.Anchors) {
        if (a.PillarID < 0 || std::size_t(a.PillarID) >= t.Pillars.size()) continue;
        const float carried = 1 + float(t.Pillars[std::size_t(a.PillarID)].BridgesCount);
        const float r = std::min(a.RBackMM, a.RPinMM * std::sqrt(carried));
        if (!(r > a.RPinMM)) continue;
        a.WidthMM = std::max(0.0f, a.WidthMM - 2 * (r - a.RPinMM));
        a.RPinMM = r;
    }
    for (Pillar& p : t.Pillars) {
        if (std::fabs(p.Endpt.Z - GroundLevel) > 1e-3f) continue;
        p.RBottom = PillarFootRadius(p.R, FreeLength(t, p), p.BridgesCount);
        if (p.BaseId < 0 || std::size_t(p.BaseId) >= t.Pedestals.size()) continue;
        Pedestal& b = t.Pedestals[p.BaseId];
        b.RTop = std::max(b.RTop, p.RBottom);
        b.RBottom = std::max(b.RBottom, b.RTop);
    }
}

}  // namespace stiltwork::supports
