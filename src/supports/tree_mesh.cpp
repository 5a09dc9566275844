#include "supports/tree_mesh.hpp"

#include <algorithm>
#include <cmath>
#include <functional>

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

void AddBridge(const Sink& out, const Bridge& b, int steps) {
    float len = b.Length();
    if (!(len > 0)) return;
    Contour3D c;
    try {
        c = Cylinder(steps, b.R, len, 0, 0, 0);
    } catch (const Error&) {
        return;  // a bridge that cannot be made is skipped
    }
    Place(c, {0, 0, 1}, b.Endp.Sub(b.Startp), b.Startp);
    out(std::move(c));
}

// Every solid in order, one at a time.
void ForEachSolid(const TreeBuild& t, int steps, const Sink& out) {
    float sphereStep = 2 * kPi / float(std::max(steps, 3));
    for (const Head& h : t.Heads)
        if (h.IsValid()) out(HeadSolid(h, steps));
    for (const Pillar& p : t.Pillars)
        if (p.Height > 0.0001f) out(Cylinder(steps, p.R, p.Height, p.Endpt.X, p.Endpt.Y, p.Endpt.Z));
    for (const Pedestal& p : t.Pedestals)
        out(Halfcone(steps, p.Height, p.RBottom, p.RTop, p.Pos.X, p.Pos.Y, p.Pos.Z));
    for (const Junction& j : t.Junctions) {
        Contour3D s = Sphere(j.R, 0, kPi, sphereStep);
        Place(s, {0, 0, -1}, {0, 0, -1}, j.Pos);
        out(std::move(s));
    }
    for (const Joint& j : t.Joints) {
        Contour3D s = Sphere(j.R, 0, kPi, sphereStep);
        Place(s, {0, 0, -1}, j.Dir, j.Pos);
        out(std::move(s));
    }
    for (const Bridge& b : t.Bridges) AddBridge(out, b, steps);
    for (const Bridge& b : t.Crossbridges) AddBridge(out, b, std::max(3, steps / 2));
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

geometry::Mesh MergeResult(const TreeBuild& t, int steps) {
    // Each solid is welded on its own and appended: solids that share points (a joint sphere
    // on a head's back sphere) must not share vertices, or the slicer would chain the loops of
    // two solids into one.
    geometry::Mesh out;
    ForEachSolid(t, steps, [&](Contour3D&& c) { out.MergeWithBoundaries(c.ToMesh()); });
    return out;
}

void ApplyRadii(TreeBuild& t, const SupportCfg& cfg) {
    for (Head& h : t.Heads) {
        h.RPinMM = cfg.HeadFrontRadiusMM;
        h.RBackMM = cfg.HeadBackRadiusMM;
        h.WidthMM = cfg.HeadWidthMM;
        h.PenetrationMM = cfg.HeadPenetrationMM;
    }
    for (Head& a : t.Anchors) {
        a.RPinMM = cfg.HeadFrontRadiusMM;
        a.RBackMM = cfg.HeadBackRadiusMM;
        a.PenetrationMM = cfg.HeadPenetrationMM;
        a.WidthMM = std::max(0.0f, a.Dir.Length() + cfg.HeadPenetrationMM - 2 * a.RPinMM - a.RBackMM);
    }
    for (Pillar& p : t.Pillars) p.R = cfg.HeadBackRadiusMM;
    for (Bridge& b : t.Bridges) b.R = cfg.HeadBackRadiusMM;
    for (Bridge& b : t.Crossbridges) b.R = cfg.HeadBackRadiusMM;
    for (Pedestal& d : t.Pedestals) {
        d.RTop = cfg.HeadBackRadiusMM;
        d.RBottom = std::max(cfg.BaseRadiusMM, d.RTop);
        d.Height = cfg.BaseHeightMM;
    }
    for (const Pillar& p : t.Pillars)
        if (p.BaseId >= 0 && std::size_t(p.BaseId) < t.Pedestals.size())
            t.Pedestals[p.BaseId].Height = std::min(cfg.BaseHeightMM, p.Height);
}

}  // namespace stiltwork::supports
