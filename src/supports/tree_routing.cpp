// Routing of the tree planner: which heads have a clear way down, pillars to the plate, bridges
// to neighbouring pillars or to a clear spot, and pillars standing on the model.
#include <algorithm>
#include <cmath>

#include "supports/auto_tree.hpp"
#include "supports/point_clusters.hpp"

namespace stiltwork::supports {

using geometry::MaxFloat32;

// Sends a beam of the head's back radius straight down from its junction. An empty result means
// the way down is clear, and the rest of the routing reads it that way.
std::optional<Hit> AutoTree::ScanDown(std::uint32_t head) {
    const Head& h = Build.HeadOf(int(head));
    return BridgeWithMesh(rc_, h.JunctionPoint(), DOWN, h.RBackMM, -1);
}

// Files each head by its downward scan: a clear head only gets an empty entry in DownScans, a
// blocked one is listed for the model or dropped. IHeadsOnModel is appended to without being
// cleared.
void AutoTree::Classify() {
    std::vector<std::uint32_t> clear;
    for (std::uint32_t i : IHeads) {
        CheckNow();
        Head& h = Build.HeadOf(int(i));
        auto scan = ScanDown(i);
        DownScans[i] = scan;
        if (!scan) continue;
        // A hit at distance zero leaves no room under the junction even to start a pillar, so the
        // head is dropped whatever the configuration says.
        if (Config.groundFacingOnly || scan->Distance == 0) h.Invalidate();
        else IHeadsOnModel.push_back(i);
    }
}

// Does the same sorting of heads as Classify, but also gathers the clear ones into groups that can
// share a pillar. Routing2GroundTree works from these groups.
void AutoTree::ClusterPillars() {
    std::vector<int> clear;
    for (std::uint32_t i : IHeads) {
        CheckNow();
        Head& h = Build.HeadOf(int(i));
        auto scan = ScanDown(i);
        DownScans[i] = scan;
        if (!scan) {
            clear.push_back(int(i));
            continue;
        }
        if (Config.groundFacingOnly || scan->Distance == 0) h.Invalidate();
        else IHeadsOnModel.push_back(i);
    }
    auto pos = [&](int i) { return Build.HeadOf(i).JunctionPoint(); };
    // Two heads may share when full-size pedestals under them would overlap in plan and a bridge
    // can span the distance between their junctions. With a base radius of 2, junctions 3.9 apart
    // in plan qualify and junctions 4 apart do not.
    PillarClusters = SimpleClusterSupportPillars(
        Model, clear, pos,
        [&](int q, int p) {
            Vertex a = pos(q), b = pos(p);
            return a.Distance2D(b) < 2 * Config.baseRadiusMM && a.Distance(b) < Config.maxBridgeLengthMM;
        },
        Config.maxBridgesOnPillar);
}

// Gives a pillar its pedestal and links the two by index, so the ID must be taken before the push.
// The pedestal is never taller than the pillar nor narrower than it at the bottom.
void AutoTree::AddPillarBase(int id) {
    Pillar& p = Build.Pillars[id];
    Pedestal b;
    b.ID = int(Build.Pedestals.size());
    b.Height = std::min(Config.baseHeightMM, p.Height);
    b.RBottom = std::max(Config.baseRadiusMM, p.R);
    b.RTop = p.R;
    b.Pos = p.Endpt;
    Build.Pedestals.push_back(b);
    p.BaseId = b.ID;
}

// Stands a pillar on the plate, under a head when head is an index, or free under top when it is
// negative. For a head's own pillar, r only decides whether a pedestal is added; the free pillar
// also takes it as its radius.
int AutoTree::CreateGroundPillar(int head, Vertex top, Vertex dir, float r) {
    (void)dir;
    int id;
    if (head >= 0) {
        id = Build.AddPillar(head, top.Z - GroundLevel);
    } else {
        id = Build.AddNewPillar({top.X, top.Y, GroundLevel}, top.Z - GroundLevel, r);
        // No head starts this pillar, so -1 fills the first bridge entry. Bridges and
        // IsStartBridge run in parallel and must grow together.
        Build.Pillars[id].Bridges.push_back(-1);
        Build.Pillars[id].IsStartBridge.push_back(0);
    }
    Pillar& p = Build.Pillars[id];
    int joint = Build.AddJoint(p.R, p.Startpoint(), DOWN);
    p.Joints.push_back(joint);
    if (r >= Config.headBackRadiusMM) AddPillarBase(id);
    // Once its foot is in the index, later heads can find this pillar and bridge to it, so the
    // order in which pillars are made affects the routing.
    PillarIndx.GuardedInsert(Build.Pillars[id].Endpt, id);
    return id;
}

// Gives every valid head with a clear way down a pillar of its own, with no sharing. It needs the
// scans to be filled in first.
void AutoTree::Routing2Ground() {
    // Ascending head index (the scan map is ordered).
    for (auto& [i, scan] : DownScans) {
        if (scan) continue;
        Head& h = Build.HeadOf(int(i));
        if (!h.IsValid()) continue;
        CreateGroundPillar(int(i), h.JunctionPoint(), h.Dir, h.RBackMM);
    }
}

// Works in two passes over the groups: the first stands a pillar under each group's centre head,
// the second bridges the other members to it. All centres come first so that a member refused by
// its own pillar can still try those of other groups.
void AutoTree::Routing2GroundTree() {
    // The heads that share a pillar first, then the lone ones, each onto a neighbour's pillar
    // where the bridge costs less than a pillar of its own (a lying figurine's undersides stood
    // on a forest of lone pillars, twice the peer's section of resin below the model).
    std::vector<std::size_t> order;
    for (std::size_t g = 0; g < PillarClusters.size(); g++)
        if (PillarClusters[g].size() > 1) order.push_back(g);
    for (std::size_t g = 0; g < PillarClusters.size(); g++)
        if (PillarClusters[g].size() == 1) order.push_back(g);
    std::vector<int> centres(PillarClusters.size());
    for (std::size_t g : order) {
        CheckNow();
        const auto& group = PillarClusters[g];
        int centre = group.front();
        // In a pair both heads are equally far from the mean, so the first one serves. From three
        // on, the head nearest the mean junction keeps the bridges short.
        if (group.size() >= 3) {
            Vertex mean;
            for (int m : group) mean.AddInPlace(Build.HeadOf(m).JunctionPoint());
            mean = mean.MulScalar(1.0f / float(group.size()));
            float best = MaxFloat32;
            for (int m : group) {
                float d = Build.HeadOf(m).JunctionPoint().Distance(mean);
                if (d < best) best = d, centre = m;
            }
        }
        centres[g] = centre;
        // A lone head that bridges to an existing pillar needs none of its own. Groups of one are
        // last in the order so that the shared pillars already stand by then.
        if (group.size() == 1 && BridgeToNeighbour(std::uint32_t(centre))) continue;
        const Head& h = Build.HeadOf(centre);
        CreateGroundPillar(centre, h.JunctionPoint(), h.Dir, h.RBackMM);
    }
    for (std::size_t g = 0; g < PillarClusters.size(); g++) {
        CheckNow();
        int centre = centres[g];
        int p = PillarIndx.NearestOne(Build.HeadOf(centre).JunctionPoint());
        if (p < 0) continue;
        // Each member tries the pillar found near the centre, then any pillar in reach, and only
        // then gets its own. A group of one has nothing left to do here.
        for (int m : PillarClusters[g]) {
            if (m == centre) continue;
            if (Connect2NearPillar(std::uint32_t(m), p)) continue;
            if (SearchPillarAndConnect(std::uint32_t(m))) continue;
            const Head& h = Build.HeadOf(m);
            CreateGroundPillar(m, h.JunctionPoint(), h.Dir, h.RBackMM);
        }
    }
}

// Tries to bridge a head to a given pillar, landing on its top or lower on its side, and if needed
// dropping straight down first. Nothing is added to the build until every test has passed, so a
// false return leaves it as it was and the caller can try another pillar.
bool AutoTree::Connect2NearPillar(std::uint32_t headIdx, int pillarId) {
    Head& head = Build.HeadOf(int(headIdx));
    const Pillar& pl = Build.Pillars[pillarId];
    if (int(pl.BridgesCount) > Config.maxBridgesOnPillar) return false;
    const float r = head.RBackMM;
    const Vertex J0 = head.JunctionPoint();
    Vertex J = J0;
    const float bx = pl.Endpt.X, by = pl.Endpt.Y, bz = pl.Endpt.Z;
    const float et = bz + pl.Height;
    // Reach shrinks in proportion to the head's radius: a head half as thick as the configured
    // back radius may bridge half as far.
    const float maxL = Config.maxBridgeLengthMM * r / Config.headBackRadiusMM;
    float m = std::hypot(J.X - bx, J.Y - by);
    float e = et;
    Vertex top{bx, by, et};
    float elevation = std::atan2(et - J.Z, m);
    // The pillar's top is the first choice, but is given up when it is too far away or the bridge
    // to it would be flatter than the bridge slope. The bridge then descends at exactly that
    // slope. At 45 degrees, from a junction at height 20 and 5 away in plan, it lands at 15 on a
    // pillar whose top is at 17.
    if (J.Distance(top) > maxL || elevation > -Config.bridgeSlope) {
        float t = J.Z - m * std::tan(Config.bridgeSlope);
        float l = std::sqrt((J.Z - t) * (J.Z - t) + m * m);
        if (l >= maxL) return false;
        // The sloped bridge would pass above the pillar's top, so the junction is lowered by the
        // difference. From height 20, 5 away in plan at 45 degrees, the landing is at 15; with the
        // top at 12 the junction drops 3 to 17 and the bridge ends at 12. The drop itself must be
        // clear as well.
        if (t > et) {
            if (BridgeWithMesh(rc_, J, DOWN, r, J.Z - et)) return false;
            J.Z -= t - et;
            t = et;
        }
        if (bz <= t && t <= e && l < maxL) e = t;
        else return false;
    }
    // Keeps the landing at least four bridge radii above the plate.
    if (e < 4 * r + GroundLevel) return false;
    Vertex end{bx, by, e};
    Vertex u = end.Sub(J);
    float ul = u.Length();
    if (!(ul > 0)) return false;
    u = u.MulScalar(1 / ul);
    // Measured from the undropped junction, so after a drop the clearance test runs somewhat past
    // the landing point.
    float stop = J0.Distance(end);
    auto h = BridgeWithMesh(rc_, J, u, r, stop);
    if (h && h->Distance < stop) return false;
    if (!(int(pl.BridgesCount) < Config.maxBridgesOnPillar)) return false;
    // The way tested: straight down from the junction to J, then along u. A single bridge from
    // the junction to the pillar would run flatter than that and through what lies beside it.
    int b;
    if (J.Distance(J0) > 1e-4f) {
        // The drop belongs to the head, while the sloped bridge after it is a free one starting at
        // J. Without a drop a single bridge from the head does both jobs.
        int drop = Build.AddNewBridge(int(headIdx), J);
        Build.Bridges[drop].Joints.push_back(Build.AddJoint(r, J0, DOWN));
        b = Build.AddBridge(J, end, r);
        Build.Bridges[b].Joints.push_back(Build.AddJoint(r, J, u));
    } else {
        b = Build.AddNewBridge(int(headIdx), end);
        Build.Bridges[b].Joints.push_back(Build.AddJoint(r, J0, u));
    }
    Pillar& pw = Build.Pillars[pillarId];
    pw.Bridges.push_back(b);
    pw.IsStartBridge.push_back(0);
    Build.IncrementBridges(pillarId);
    return true;
}

// Tries the pillars in reach one after another until Connect2NearPillar accepts one. The build
// stays unchanged when none does.
bool AutoTree::SearchPillarAndConnect(std::uint32_t headIdx) {
    const Head& head = Build.HeadOf(int(headIdx));
    Vertex J = head.JunctionPoint();
    // The pillars within a bridge's reach across (nearest first), wherever their feet stand: a
    // pillar standing on the model inside a housing has its foot far above the plate, and
    // measured from the plate under the head it was out of reach, so every head under that
    // ceiling stood on a pillar and an anchor of its own.
    // A head with a clear way down keeps its load off the model.
    const auto scan = DownScans.find(headIdx);
    // A head without a scan entry counts as clear, and so may only join pillars whose foot is on
    // the plate.
    const bool clear = scan == DownScans.end() || !scan->second;
    std::vector<std::pair<float, int>> near;
    for (const auto& e : PillarIndx.Index) {
        const float m = std::hypot(e.Pnt.X - J.X, e.Pnt.Y - J.Y);
        if (clear && std::fabs(e.Pnt.Z - GroundLevel) > 1e-3f) continue;
        if (m <= Config.maxBridgeLengthMM && e.Pnt.Z < J.Z) near.push_back({m, e.Idx});
    }
    // The stable sort keeps pillars at equal distance in index order, so the same input gives the
    // same choice.
    std::stable_sort(near.begin(), near.end(), [](auto& a, auto& b) { return a.first < b.first; });
    for (auto [m, id] : near) {
        (void)m;
        // A head may not load a pillar thinner than its own back radius.
        if (Build.Pillars[id].R >= head.RBackMM && Connect2NearPillar(headIdx, id)) return true;
    }
    return false;
}

// Spares a lone clear head its own pillar if a ground pillar nearby can take it by a shorter
// bridge. On false the caller builds the pillar.
bool AutoTree::BridgeToNeighbour(std::uint32_t headIdx) {
    const Head& head = Build.HeadOf(int(headIdx));
    const Vertex J = head.JunctionPoint();
    const float own = J.Z - GroundLevel;  // the pillar the head would stand on otherwise
    // The search starts at plate level under the head because the feet of ground pillars lie
    // there, which makes the distance purely horizontal.
    for (int id : PillarIndx.NearestCondition({J.X, J.Y, GroundLevel}, Config.maxBridgeLengthMM)) {
        const Pillar& p = Build.Pillars[id];
        // Its way down is clear: its load goes to the plate, not onto a pillar standing on the model.
        if (p.R < head.RBackMM || std::fabs(p.Endpt.Z - GroundLevel) > 1e-3f) continue;
        const float m = std::hypot(J.X - p.Endpt.X, J.Y - p.Endpt.Y);
        // The bridge's length at the bridge slope is compared with the height of the pillar it
        // replaces. At 45 degrees, a pillar 5 away costs about 7.07, so a head 10 above the plate
        // bridges and one 7 above it does not.
        if (!(m / std::cos(Config.bridgeSlope) < own)) continue;
        if (Connect2NearPillar(headIdx, id)) return true;
    }
    return false;
}

// Walks from the junction along d until a spot has a clear way down, then stands a free pillar
// there and bridges the head to it. It returns false with nothing added if no such spot comes
// before an obstacle, the reach or the plate.
bool AutoTree::Connect2GroundDir(std::uint32_t headIdx, Vertex d) {
    const Head& head = Build.HeadOf(int(headIdx));
    const float r = head.RBackMM;
    Vertex J = head.JunctionPoint();
    auto h = BridgeWithMesh(rc_, J, d, r, -1);
    float limit = std::min(h ? h->Distance : MaxFloat32, Config.maxBridgeLengthMM * r / Config.headBackRadiusMM);
    std::optional<Vertex> at;
    // Spots are one radius apart, starting with the junction itself. With a radius of 0.5 and a
    // limit of 3 the last one tried is 2.5 away.
    for (float s = 0; s < limit; s += r) {
        Vertex P = J.Add(d.MulScalar(s));
        // A spot below the plate is no spot: the pillar under it would have no height.
        if (P.Z <= GroundLevel) break;
        if (!BridgeWithMeshIsHit(rc_, P, DOWN, r)) {
            at = P;
            break;
        }
    }
    if (!at) return false;
    Vertex P = *at;
    int pillar = CreateGroundPillar(-1, P, d, r);
    int b = Build.AddNewBridge(int(headIdx), P);
    Vertex u = P.Sub(J);
    // When the very first spot is clear, P equals J and there is no direction to normalize, so the
    // joint faces down.
    u = u.Length() > 0 ? u.Normalize() : DOWN;
    int joint = Build.AddJoint(r, J, u);
    Build.Bridges[b].Joints.push_back(joint);
    Build.Pillars[pillar].Bridges.push_back(b);
    Build.Pillars[pillar].IsStartBridge.push_back(0);
    return true;
}

// The head's own direction is tried first, and the search for a better one runs only if that
// fails.
bool AutoTree::Connect2Ground(std::uint32_t headIdx) {
    const Head& head = Build.HeadOf(int(headIdx));
    if (Connect2GroundDir(headIdx, head.Dir)) return true;
    auto d = OptimizeBridge(rc_, head.JunctionPoint(), head.Dir, head.RBackMM);
    return d && Connect2GroundDir(headIdx, *d);
}

// Stands the head's pillar on the model surface below it, ending in an anchor that mirrors a head.
// It relies on the stored scan, which must hold a hit and belong to the head's present position.
bool AutoTree::Connect2ModelBody(std::uint32_t headIdx) {
    auto scan = DownScans.find(headIdx);
    if (scan == DownScans.end() || !scan->second) return false;
    const Hit h = *scan->second;
    Head& head = Build.HeadOf(int(headIdx));
    Vertex J = head.JunctionPoint();
    // This is the gap left between surface and pillar foot for the anchor, limited by the room
    // available. With a junction at height 20, a hit 12 below, a radius of 0.5 and a full width of
    // 4, the gap is 2.83, the foot stands at 10.83 and the pillar is 9.17 tall.
    float m = std::min(h.Distance - head.RBackMM, head.Fullwidth() * std::sin(3.1415927f / 4));
    if (m <= 0) {
        if (head.RBackMM < Config.headBackRadiusMM) m = 0;
        else return false;
    }
    Vertex A = h.Intersection;
    Hit g;
    // The point straight under the junction is preferred for the anchor, but only if its depth is
    // within one back diameter of the scan's. Otherwise the two hits may lie on different
    // surfaces.
    if (Voxel->FirstHit(J, DOWN, J, rc_, &g) && 2 * head.RBackMM > std::fabs(g.Distance - h.Distance))
        A = g.Intersection;
    float zl = J.Z - h.Distance + m;
    int pillar = Build.AddPillar(int(headIdx), J.Z - zl);
    Pillar& p = Build.Pillars[pillar];
    p.Joints.push_back(Build.AddJoint(p.R, p.Startpoint(), DOWN));
    p.Joints.push_back(Build.AddJoint(p.R, p.Endpt, DOWN));
    Vertex low{J.X, J.Y, zl};
    Vertex dir = low.Sub(A);
    float width = std::max(0.0f, dir.Length() + Config.headPenetrationMM - 2 * head.RPinMM - head.RBackMM);
    int anchor = Build.AddAnchor(head.RPinMM, head.RBackMM, width, Config.headPenetrationMM, A, dir);
    Build.Anchors[anchor].PillarID = pillar;
    Build.Anchors[anchor].BridgeID = -1;
    PillarIndx.GuardedInsert(Build.Pillars[pillar].Endpt, pillar);
    return true;
}

// Routes the blocked heads from the most to the least wanted way: a shared pillar, a bridge to a
// clear spot, a pillar on the model, then a reshaped head. A head that none of them serves is
// invalidated.
void AutoTree::Routing2Model(bool b2b, bool useTree) {
    for (std::uint32_t i : IHeadsOnModel) {
        CheckNow();
        if (!Build.HeadOf(int(i)).IsValid()) continue;
        if (useTree && SearchPillarAndConnect(i)) continue;
        if (Connect2Ground(i)) continue;
        if (b2b && Connect2ModelBody(i)) continue;
        if (RescueHead(i, b2b, useTree)) continue;
        Build.HeadOf(int(i)).Invalidate();
    }
}

// Lists the support points left without a valid head, leaving out those on upward faces and those
// within 0.1 of a head that does hold.
std::vector<int> AutoTree::UnreachedPoints() {
    std::vector<Vertex> reached;
    for (const Head& h : Build.Heads)
        if (h.IsValid()) reached.push_back(h.Pos);
    std::vector<int> out;
    for (std::size_t i = 0; i < SupportPts.size(); i++) {
        const SupportPoint& p = SupportPts[i];
        const Head& h = Build.Heads.empty() ? Head{} : Build.HeadOf(int(i));
        if (h.IsValid() && h.ID == int(i)) continue;
        Vertex n = p.Normal();
        float len = n.Length();
        // The threshold follows from the cutoff angle: at 90 degrees the cosine is 0 and any
        // normal with an upward part is skipped, at 135 degrees only those with a unit Z above
        // about 0.707.
        if (len > 0 && n.Z / len > std::cos(3.1415927f - Config.normalCutoffAngle)) continue;  // faces up
        bool near = false;
        for (const Vertex& r : reached)
            if (r.Distance(p.Position()) < 0.1f) {
                near = true;
                break;
            }
        if (!near) out.push_back(int(i));
    }
    return out;
}

// Tells whether a vertical head and pillar would fit under a point, trying the configured size and
// then the fallback sizes. It changes nothing in the build.
bool AutoTree::StraightPillarFits(int point) {
    const SupportPoint& p = SupportPts[point];
    std::vector<HeadSize> sizes{{Config.headWidthMM, Config.headBackRadiusMM}};
    for (HeadSize t : FallbackSizes(p.HeadFrontRadius)) sizes.push_back(t);
    for (HeadSize t : sizes) {
        // The head's length from the surface to the far side of its back ball. Back radius 0.5,
        // width 1, front radius 0.2 and penetration 0.2 give 2.2, which puts the junction 1.7
        // below the point.
        float L = 2 * t.RBack + t.Width + 2 * Config.headFrontRadiusMM - Config.headPenetrationMM;
        if (p.Z - L < GroundLevel) continue;
        auto hit = HeadWithMesh(rc_, p.Position(), DOWN, p.HeadFrontRadius, t.RBack, L, L);
        if (hit && !(L < hit->Distance)) continue;
        Vertex junction = p.Position().Add(DOWN.MulScalar(L - t.RBack));
        if (!BridgeWithMesh(rc_, junction, DOWN, t.RBack, -1)) return true;
    }
    return false;
}

// Turns a head straight down and retries the routes with each size in turn. The index serves both
// the support point and its head, so the two lists must match.
bool AutoTree::RescueHead(std::uint32_t i, bool b2b, bool useTree) {
    Head& h = Build.HeadOf(int(i));
    const SupportPoint& p = SupportPts[i];
    const Head saved = h;
    const auto savedScan = DownScans[i];
    std::vector<HeadSize> sizes{{Config.headWidthMM, h.RBackMM}};
    for (HeadSize t : FallbackSizes(h.RPinMM)) sizes.push_back(t);
    for (HeadSize t : sizes) {
        float L = 2 * t.RBack + t.Width + 2 * Config.headFrontRadiusMM - Config.headPenetrationMM;
        if (p.Z - L < GroundLevel) continue;
        auto hit = HeadWithMesh(rc_, p.Position(), DOWN, h.RPinMM, t.RBack, L, L);
        if (hit && !(L < hit->Distance)) continue;
        h.Dir = DOWN, h.RBackMM = t.RBack, h.RPinMM = saved.RPinMM;
        KeepHeadLength(h, t.Width);
        auto scan = ScanDown(i);
        // The new scan must be stored before the routes are tried, since SearchPillarAndConnect
        // and Connect2ModelBody read it from DownScans and would otherwise use the old position's.
        DownScans[i] = scan;
        if (!scan) {
            // A thinner pillar still gets its pedestal.
            CreateGroundPillar(int(i), h.JunctionPoint(), h.Dir, std::max(t.RBack, Config.headBackRadiusMM));
            return true;
        }
        if (scan->Distance > 0) {
            if (useTree && SearchPillarAndConnect(i)) return true;
            if (Connect2Ground(i)) return true;
            if (b2b && Connect2ModelBody(i)) return true;
        }
        // Head and scan are put back together, so neither the next size nor the caller sees a
        // half-changed head.
        h = saved;
        DownScans[i] = savedScan;
    }
    return false;
}

}  // namespace stiltwork::supports
