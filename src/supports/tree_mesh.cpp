#include "supports/tree_mesh.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <tuple>

#include "core/error.hpp"
#include "geometry/manipulate.hpp"

namespace stiltwork::supports {

namespace m = geometry::manipulate;

namespace {

const float kPi = 3.1415927f;

// Rotates the shortest way from `from` onto `to`, then moves to `at`.
void Place(Contour3D& c, Vertex from, Vertex to, Vertex at) {
    bool rotate = to.Length() > 0 && !(to.Normalize().AlmostEqual(from));
    auto q = rotate ? m::SetFrom2Vecs(from, to) : m::Quaternion{1, 0, 0, 0};
    c.Transform([&](Vertex p) { return (rotate ? m::ApplyQuaternion(p, q) : p).Add(at); });
}

Contour3D HeadSolid(const Head& h, int steps) {
    Contour3D c = Pinhead(steps, h.RPinMM, h.RBackMM, h.WidthMM);
    float down = h.Fullwidth() - h.RBackMM;
    c.Transform([&](Vertex p) { return Vertex{p.X, p.Y, p.Z - down}; });
    Place(c, {0, 0, -1}, h.Dir, h.Pos);
    return c;
}

using Sink = std::function<void(Contour3D&&)>;

// Turns a solid about the vertical line through (x, y) by `angle`.
void TurnAbout(Contour3D& c, float x, float y, float angle) {
    const float cs = std::cos(angle), sn = std::sin(angle);
    c.Transform([&](Vertex p) {
        float dx = p.X - x, dy = p.Y - y;
        return Vertex{x + dx * cs - dy * sn, y + dx * sn + dy * cs, p.Z};
    });
}

// The slicer chains cut segments by position, so two solids whose surfaces share an edge (a
// bridge leaving a head's back sphere along the head's own direction has its end ring on the
// sphere's equator; a pillar's top ring lies on a straight head's) would get their loops
// crossed, and one of them read as a hole. Cylinders are therefore turned about their axes by
// a fraction of a segment, pillars and bridges by different fractions, so that no ring of one
// solid falls on a ring of another.
constexpr float kPillarTurn = 0.5f, kBridgeTurn = 0.25f;  // of a segment

// Braces run from pillar axis to pillar axis, and pillars in a row braced at the same levels get
// braces in a line, each starting where the last ends in the same direction: the two would
// share their end ring, and the slicer, chaining cut segments by position, would cross the
// walls of one into the other on every layer through that ring. Each brace therefore reaches
// this share of its radius past both ends, so that two in a line overlap inside the pillar
// they meet in; the extra length stands out of a pillar of the brace's radius by about a
// thousandth of that radius (under a micrometre), whatever the brace's slope.
constexpr float kBraceReach = 0.05f;

// A cylinder from b.Startp to b.Endp, lengthened by `reach` at both ends.
void AddBridge(const Sink& out, const Bridge& b, int steps, float reach = 0) {
    float len = b.Length();
    if (!(len > 0)) return;
    const Vertex dir = b.Endp.Sub(b.Startp);
    Contour3D c;
    try {
        c = Cylinder(steps, b.R, len + 2 * reach, 0, 0, 0);
    } catch (const Error&) {
        return;  // a bridge that cannot be made is skipped
    }
    TurnAbout(c, 0, 0, kBridgeTurn * 2 * kPi / float(steps));
    Place(c, {0, 0, 1}, dir, b.Startp.Sub(dir.MulScalar(reach / len)));
    out(std::move(c));
}

// Sphere centres already made (with their radii): a joint or junction sphere on the same centre
// as a larger or equal one adds nothing but a second, coincident surface, which the slicer
// would chain into the first one's loops.
class Spheres {
  public:
    void Made(Vertex c, float r) {
        float& R = made_[Key(c)];
        R = std::max(R, r);
    }
    bool Covered(Vertex c, float r) const {
        auto it = made_.find(Key(c));
        return it != made_.end() && it->second >= r;
    }

  private:
    // Centres computed the same way coincide exactly; 0.1 µm cells file them together.
    static std::tuple<long, long, long> Key(Vertex c) {
        return {std::lround(c.X * 1e4f), std::lround(c.Y * 1e4f), std::lround(c.Z * 1e4f)};
    }
    std::map<std::tuple<long, long, long>, float> made_;
};

std::size_t SolidCount(const TreeBuild& t) {
    return t.Heads.size() + t.Pillars.size() + t.Pedestals.size() + t.Junctions.size() + t.Joints.size() +
           t.Bridges.size() + t.Crossbridges.size() + t.Diffbridges.size() + t.Anchors.size();
}

// Every solid in order, one at a time.
void ForEachSolid(const TreeBuild& t, int steps, const Sink& out) {
    float sphereStep = 2 * kPi / float(std::max(steps, 3));
    Spheres spheres;
    for (const Head& h : t.Heads)
        if (h.IsValid()) {
            out(HeadSolid(h, steps));
            spheres.Made(h.JunctionPoint(), h.RBackMM);
        }
    for (const Pillar& p : t.Pillars)
        if (p.Height > 0.0001f) {
            Contour3D c = p.RBottom > p.R ? Halfcone(steps, p.Height, p.RBottom, p.R, p.Endpt.X, p.Endpt.Y, p.Endpt.Z)
                                          : Cylinder(steps, p.R, p.Height, p.Endpt.X, p.Endpt.Y, p.Endpt.Z);
            TurnAbout(c, p.Endpt.X, p.Endpt.Y, kPillarTurn * 2 * kPi / float(steps));
            out(std::move(c));
        }
    for (const Pedestal& p : t.Pedestals) out(Halfcone(steps, p.Height, p.RBottom, p.RTop, p.Pos.X, p.Pos.Y, p.Pos.Z));
    for (const Junction& j : t.Junctions) {
        if (spheres.Covered(j.Pos, j.R)) continue;
        Contour3D s = Sphere(j.R, 0, kPi, sphereStep);
        Place(s, {0, 0, -1}, {0, 0, -1}, j.Pos);
        out(std::move(s));
        spheres.Made(j.Pos, j.R);
    }
    for (const Joint& j : t.Joints) {
        if (spheres.Covered(j.Pos, j.R)) continue;
        Contour3D s = Sphere(j.R, 0, kPi, sphereStep);
        Place(s, {0, 0, -1}, j.Dir, j.Pos);
        out(std::move(s));
        spheres.Made(j.Pos, j.R);
    }
    for (const Bridge& b : t.Bridges) AddBridge(out, b, steps);
    for (const Bridge& b : t.Crossbridges) AddBridge(out, b, std::max(3, steps / 2), kBraceReach * b.R);
    for (const DiffBridge& b : t.Diffbridges) {
        Vertex d = b.Endp.Sub(b.Startp);
        float len = d.Length();
        if (!(len > 0)) continue;
        Contour3D c = Halfcone(steps, len, b.R, b.EndR, 0, 0, 0);
        Place(c, {0, 0, 1}, d, b.Startp);
        out(std::move(c));
    }
    for (const Head& a : t.Anchors) {
        Head h = a;
        float len = h.Dir.Length();
        if (!(len > 0)) continue;
        h.Dir = h.Dir.MulScalar(1 / len);
        out(HeadSolid(h, steps));
    }
}

}  // namespace

Contour3D MergedMesh(const TreeBuild& t, int steps) {
    Contour3D out;
    ForEachSolid(t, steps, [&](Contour3D&& c) { out.Merge(c); });
    return out;
}

geometry::Mesh MergeResult(const TreeBuild& t, int steps, jobs::Progress progress) {
    // Each solid is welded on its own and appended: solids that share points (a joint sphere
    // on a head's back sphere) must not share vertices, or the slicer would chain the loops of
    // two solids into one.
    geometry::Mesh out;
    const std::size_t total = std::max<std::size_t>(1, SolidCount(t));
    // A solid takes microseconds, so a check every 64 of them answers a cancel at once without
    // costing anything; progress moves in steps of about a percent.
    constexpr std::size_t kCheckEvery = 64;
    const std::size_t reportEvery = std::max<std::size_t>(kCheckEvery, total / 100);
    std::size_t made = 0;
    progress.Check();
    ForEachSolid(t, steps, [&](Contour3D&& c) {
        out.MergeWithBoundaries(c.ToMesh());
        ++made;
        if (made % kCheckEvery == 0) progress.Check();
        if (made % reportEvery == 0) progress.Set(double(made) / double(total));
    });
    progress.Check();
    progress.Set(1);
    return out;
}

void ApplyRadii(TreeBuild& t, const SupportCfg& cfg) {
    auto fill = [](float& r, float value) {
        if (!(r > 0)) r = value;
    };
    for (Head& h : t.Heads) {
        if (h.RBackMM > 0) continue;  // sized by the planner
        h.RPinMM = cfg.HeadFrontRadiusMM;
        h.RBackMM = cfg.HeadBackRadiusMM;
        h.WidthMM = cfg.HeadWidthMM;
        h.PenetrationMM = cfg.HeadPenetrationMM;
    }
    for (Head& a : t.Anchors) {
        if (a.RBackMM > 0) continue;
        a.RPinMM = cfg.HeadFrontRadiusMM;
        a.RBackMM = cfg.HeadBackRadiusMM;
        a.PenetrationMM = cfg.HeadPenetrationMM;
        a.WidthMM = std::max(0.0f, a.Dir.Length() + cfg.HeadPenetrationMM - 2 * a.RPinMM - a.RBackMM);
    }
    for (Pillar& p : t.Pillars) fill(p.R, cfg.HeadBackRadiusMM);
    for (Bridge& b : t.Bridges) fill(b.R, cfg.HeadBackRadiusMM);
    for (Bridge& b : t.Crossbridges) fill(b.R, cfg.HeadBackRadiusMM);
    for (Junction& j : t.Junctions) fill(j.R, cfg.HeadBackRadiusMM);
    for (Joint& j : t.Joints) fill(j.R, cfg.HeadBackRadiusMM);
    std::vector<bool> sized(t.Pedestals.size());
    for (std::size_t i = 0; i < t.Pedestals.size(); i++) {
        Pedestal& d = t.Pedestals[i];
        sized[i] = d.RTop > 0 && d.Height > 0;
        if (sized[i]) continue;
        d.RTop = cfg.HeadBackRadiusMM;
        d.RBottom = std::max(cfg.BaseRadiusMM, d.RTop);
        d.Height = cfg.BaseHeightMM;
    }
    for (const Pillar& p : t.Pillars)
        if (p.BaseId >= 0 && std::size_t(p.BaseId) < t.Pedestals.size() && !sized[p.BaseId])
            t.Pedestals[p.BaseId].Height = std::min(cfg.BaseHeightMM, p.Height);
}

}  // namespace stiltwork::supports
