#include "supports/tree_mesh.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <map>
#include <mutex>
#include <tuple>
#include <vector>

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
bool BridgeSolid(const Bridge& b, int steps, Contour3D& c, float reach = 0) {
    float len = b.Length();
    if (!(len > 0)) return false;
    const Vertex dir = b.Endp.Sub(b.Startp);
    try {
        c = Cylinder(steps, b.R, len + 2 * reach, 0, 0, 0);
    } catch (const Error&) {
        return false;  // a bridge that cannot be made is skipped
    }
    TurnAbout(c, 0, 0, kBridgeTurn * 2 * kPi / float(steps));
    Place(c, {0, 0, 1}, dir, b.Startp.Sub(dir.MulScalar(reach / len)));
    return true;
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

// One solid of the structure: its list and its place there.
enum class Kind : std::uint8_t { Head, Pillar, Pedestal, Junction, Joint, Bridge, Crossbridge, Diffbridge, Anchor };
struct Solid {
    Kind kind;
    std::uint32_t index;
};

// Every solid to make, in order. Whether a sphere is made depends on the spheres before it, so
// that is settled here, before any solid is made.
std::vector<Solid> SolidList(const TreeBuild& t) {
    std::vector<Solid> out;
    out.reserve(t.Heads.size() + t.Pillars.size() + t.Pedestals.size() + t.Junctions.size() + t.Joints.size() +
                t.Bridges.size() + t.Crossbridges.size() + t.Diffbridges.size() + t.Anchors.size());
    auto add = [&](Kind k, std::size_t i) { out.push_back({k, std::uint32_t(i)}); };
    Spheres spheres;
    for (std::size_t i = 0; i < t.Heads.size(); i++)
        if (t.Heads[i].IsValid()) {
            add(Kind::Head, i);
            spheres.Made(t.Heads[i].JunctionPoint(), t.Heads[i].RBackMM);
        }
    for (std::size_t i = 0; i < t.Pillars.size(); i++)
        if (t.Pillars[i].Height > 0.0001f) add(Kind::Pillar, i);
    for (std::size_t i = 0; i < t.Pedestals.size(); i++) add(Kind::Pedestal, i);
    for (std::size_t i = 0; i < t.Junctions.size(); i++) {
        const Junction& j = t.Junctions[i];
        if (spheres.Covered(j.Pos, j.R)) continue;
        add(Kind::Junction, i);
        spheres.Made(j.Pos, j.R);
    }
    for (std::size_t i = 0; i < t.Joints.size(); i++) {
        const Joint& j = t.Joints[i];
        if (spheres.Covered(j.Pos, j.R)) continue;
        add(Kind::Joint, i);
        spheres.Made(j.Pos, j.R);
    }
    for (std::size_t i = 0; i < t.Bridges.size(); i++) add(Kind::Bridge, i);
    for (std::size_t i = 0; i < t.Crossbridges.size(); i++) add(Kind::Crossbridge, i);
    for (std::size_t i = 0; i < t.Diffbridges.size(); i++) add(Kind::Diffbridge, i);
    for (std::size_t i = 0; i < t.Anchors.size(); i++) add(Kind::Anchor, i);
    return out;
}

// Makes one solid into c; false when it has no shape (a bridge of no length, or one that
// cannot be made).
bool MakeSolid(const TreeBuild& t, Solid s, int steps, Contour3D& c) {
    const float sphereStep = 2 * kPi / float(std::max(steps, 3));
    switch (s.kind) {
        case Kind::Head: c = HeadSolid(t.Heads[s.index], steps); return true;
        case Kind::Pillar: {
            const Pillar& p = t.Pillars[s.index];
            c = p.RBottom > p.R ? Halfcone(steps, p.Height, p.RBottom, p.R, p.Endpt.X, p.Endpt.Y, p.Endpt.Z)
                                : Cylinder(steps, p.R, p.Height, p.Endpt.X, p.Endpt.Y, p.Endpt.Z);
            TurnAbout(c, p.Endpt.X, p.Endpt.Y, kPillarTurn * 2 * kPi / float(steps));
            return true;
        }
        case Kind::Pedestal: {
            const Pedestal& p = t.Pedestals[s.index];
            c = Halfcone(steps, p.Height, p.RBottom, p.RTop, p.Pos.X, p.Pos.Y, p.Pos.Z);
            return true;
        }
        case Kind::Junction: {
            const Junction& j = t.Junctions[s.index];
            c = Sphere(j.R, 0, kPi, sphereStep);
            Place(c, {0, 0, -1}, {0, 0, -1}, j.Pos);
            return true;
        }
        case Kind::Joint: {
            const Joint& j = t.Joints[s.index];
            c = Sphere(j.R, 0, kPi, sphereStep);
            Place(c, {0, 0, -1}, j.Dir, j.Pos);
            return true;
        }
        case Kind::Bridge: return BridgeSolid(t.Bridges[s.index], steps, c);
        case Kind::Crossbridge: {
            const Bridge& b = t.Crossbridges[s.index];
            return BridgeSolid(b, std::max(3, steps / 2), c, kBraceReach * b.R);
        }
        case Kind::Diffbridge: {
            const DiffBridge& b = t.Diffbridges[s.index];
            Vertex d = b.Endp.Sub(b.Startp);
            float len = d.Length();
            if (!(len > 0)) return false;
            c = Halfcone(steps, len, b.R, b.EndR, 0, 0, 0);
            Place(c, {0, 0, 1}, d, b.Startp);
            return true;
        }
        case Kind::Anchor: {
            Head h = t.Anchors[s.index];
            float len = h.Dir.Length();
            if (!(len > 0)) return false;
            h.Dir = h.Dir.MulScalar(1 / len);
            c = HeadSolid(h, steps);
            return true;
        }
    }
    return false;
}

}  // namespace

Contour3D MergedMesh(const TreeBuild& t, int steps) {
    Contour3D out, c;
    for (Solid s : SolidList(t))
        if (MakeSolid(t, s, steps, c)) out.Merge(c);
    return out;
}

geometry::Mesh MergeResult(const TreeBuild& t, int steps, jobs::Progress progress, const WorkerSeats& seats) {
    const std::vector<Solid> solids = SolidList(t);
    progress.Check();
    // Each solid is welded on its own and appended: solids that share points (a joint sphere
    // on a head's back sphere) must not share vertices, or the slicer would chain the loops of
    // two solids into one. Runs of solids are made side by side, each run into a mesh of its
    // own by whichever worker takes it next, and the runs are then joined in order: the same
    // mesh, vertex for vertex, as appending the solids one after another.
    constexpr std::size_t kRun = 128;
    const std::size_t runs = (solids.size() + kRun - 1) / kRun;
    std::vector<geometry::Mesh> parts(runs);
    // A solid takes microseconds, so a check every 64 of them answers a cancel at once without
    // costing anything; progress moves in steps of about a percent. Both count the solids of
    // all workers and are made one at a time, so the progress only rises and the job's
    // watchers are never called from two threads at once.
    constexpr std::size_t kCheckEvery = 64;
    const std::size_t total = std::max<std::size_t>(1, solids.size());
    const std::size_t reportEvery = std::max<std::size_t>(kCheckEvery, total / 100);
    std::atomic<std::size_t> nextRun{0}, made{0};
    std::atomic<bool> stop{false};  // a worker failed or saw the cancel: the others end too
    std::mutex reporting;
    std::size_t reported = 0;
    auto tally = [&] {
        const std::size_t n = made.fetch_add(1, std::memory_order_relaxed) + 1;
        if (n % kCheckEvery != 0 && n % reportEvery != 0) return;
        std::lock_guard lock(reporting);
        if (n % kCheckEvery == 0) progress.Check();
        if (n % reportEvery == 0 && n > reported) {
            reported = n;
            progress.Set(double(n) / double(total));
        }
    };
    const int workers = int(std::min<std::size_t>(std::size_t(std::max(1, seats.Count)), runs));
    RunSideBySide(seats, workers, [&](int) {
        try {
            Contour3D c;
            for (std::size_t r; !stop.load(std::memory_order_relaxed) && (r = nextRun++) < runs;) {
                geometry::Mesh& part = parts[r];
                for (std::size_t i = r * kRun; i < std::min(solids.size(), (r + 1) * kRun); i++) {
                    if (stop.load(std::memory_order_relaxed)) return;
                    if (MakeSolid(t, solids[i], steps, c)) part.MergeWithBoundaries(c.ToMesh());
                    tally();
                }
            }
        } catch (...) {
            stop = true;
            throw;
        }
    });
    progress.Check();
    // The runs are copied into their places side by side too: one copy of the whole mesh is
    // tens of megabytes on a big structure.
    std::vector<std::size_t> firstIndex(runs + 1, 0), firstVertex(runs + 1, 0);
    geometry::Mesh out;
    for (std::size_t r = 0; r < runs; r++) {
        firstIndex[r + 1] = firstIndex[r] + parts[r].T.size();
        firstVertex[r + 1] = firstVertex[r] + parts[r].V.size();
        out.Bounds().Merge(parts[r].Bounds());
    }
    out.T.resize(firstIndex[runs]);
    out.V.resize(firstVertex[runs]);
    nextRun = 0;
    RunSideBySide(seats, workers, [&](int) {
        for (std::size_t r; (r = nextRun++) < runs;) {
            geometry::Mesh& part = parts[r];
            const auto offset = std::uint32_t(firstVertex[r]);
            std::transform(part.T.begin(), part.T.end(), out.T.begin() + std::ptrdiff_t(firstIndex[r]),
                           [offset](std::uint32_t i) { return i + offset; });
            std::copy(part.V.begin(), part.V.end(), out.V.begin() + std::ptrdiff_t(firstVertex[r]));
            part = geometry::Mesh{};  // its memory back at once
        }
    });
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
