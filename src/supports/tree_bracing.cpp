// Bracing: zig-zag cross bridges between neighbouring pillars, and helper pillars next to tall
// pillars that have too few links.
#include <algorithm>
#include <cmath>

#include "supports/auto_tree.hpp"
#include "supports/grid_2d.hpp"

namespace stiltwork::supports {

namespace {
const float kPi = 3.1415927f;
// Height between brace levels of a link, in pillar radii (10 mm for a 1 mm pillar).
const float kBraceLevelRadii = 20;
}  // namespace

bool AutoTree::Interconnect(int id1, int id2) {
    const Pillar p1 = Build.Pillars[id1];
    const Pillar p2 = Build.Pillars[id2];
    float g = Config.baseHeightMM + GroundLevel;
    float l1 = std::max(p1.Endpt.Z, g), l2 = std::max(p2.Endpt.Z, g);
    float t1 = p1.Endpt.Z + p1.Height, t2 = p2.Endpt.Z + p2.Height;
    if (t1 < l1 || t2 < l2) return false;
    float m = p1.Endpt.Distance2D(p2.Endpt);
    if (m < 2 * Config.headBackRadiusMM || m > Config.maxPillarLinkDistanceMM) return false;
    float u = m * std::tan(Config.bridgeSlope);
    float r = m / std::cos(Config.bridgeSlope);
    float v = std::min(t1, t2), w = std::max(l1, l2);
    bool startOn2 = t2 > t1;
    float higherTop = std::max(t1, t2);
    Vertex sXY = startOn2 ? p2.Endpt : p1.Endpt;
    Vertex eXY = startOn2 ? p1.Endpt : p2.Endpt;
    float A;
    if (u > v - w) {
        float hi = std::min(higherTop, v + u);
        float lo = std::max(w - u, std::min(l1, l2));
        float s = hi - lo;
        A = hi - (s - std::floor(s / u) * u) / 2;
    } else {
        A = higherTop > v + u ? v + u : v;
    }
    bool cross = Config.pillarConnectionMode == PillarConnection::Cross ||
                 (Config.pillarConnectionMode == PillarConnection::Dynamic && m > 2 * Config.baseRadiusMM);
    bool added = false;
    float radius = p1.R;
    // A brace that leaves an end of a brace already there in the same direction would lie in it
    // along their common length (pillars in a row: the brace to the farther one runs through the
    // nearer one and along its brace). Two solids in one place print as nothing where a print
    // slicer fills by the even-odd rule, so what stands on them would start in mid-air; the
    // brace to the nearer pillar holds that way already.
    auto alongBrace = [&](Vertex from, Vertex dir) {
        for (int id : {id1, id2})
            for (int c : Build.Pillars[id].CrossBridges) {
                const Bridge& b = Build.Crossbridges[std::size_t(c)];
                for (auto [end, other] : {std::pair{b.Startp, b.Endp}, std::pair{b.Endp, b.Startp}}) {
                    if (end.Distance(from) > 1e-3f) continue;
                    const Vertex e = other.Sub(end);
                    const float l = e.Length();
                    if (l > 0 && e.MulScalar(1 / l).Dot(dir) > 0.9999f) return true;
                }
            }
        return false;
    };
    auto tryAdd = [&](Vertex from, Vertex to) {
        Vertex d = to.Sub(from);
        float len = d.Length();
        if (!(len > 0)) return;
        if (alongBrace(from, d.MulScalar(1 / len)) || alongBrace(to, d.MulScalar(-1 / len))) return;
        auto h = BridgeWithMesh(rc_, from, d.MulScalar(1 / len), radius, 0.0001f + r);
        if (h && h->Distance < r) return;
        int b = Build.AddCrossbridge(from, to, radius);
        for (int id : {id1, id2}) {
            Pillar& p = Build.Pillars[id];
            p.CrossBridges.push_back(b);
            bool starts = std::fabs(p.Endpt.X - from.X) < 0.0001f && std::fabs(p.Endpt.Y - from.Y) < 0.0001f;
            p.IsStartCBridge.push_back(starts ? 1 : 0);
        }
        added = true;
    };
    // The loop is bounded by the common height; a guard on the step keeps a zero drop from
    // looping forever.
    if (!(u > 0)) return false;
    // A brace every drop would stack one on the next all the way down (17 a pillar on a tall
    // figurine, most of the support resin): a pillar is held against buckling by braces a few
    // tens of its radii apart, so levels are that far apart, the first at the common top.
    // The crossing diagonal closes an X at the top level, where the two tops are tied together;
    // below, one diagonal a level, turning each time, keeps the pair from shearing either way.
    const float level = std::max(u, kBraceLevelRadii * std::min(p1.R, p2.R));
    bool top = true;
    for (float F = A - u; F >= w; A -= level, F = A - u, top = false) {
        tryAdd({sXY.X, sXY.Y, A}, {eXY.X, eXY.Y, F});
        if (cross && (top || level <= u) && A <= v) tryAdd({eXY.X, eXY.Y, A}, {sXY.X, sXY.Y, F});
        std::swap(sXY, eXY);
    }
    return added;
}

int AutoTree::LinksNeeded(const Pillar& p) const {
    // A pillar up to the solo height stands stiff enough alone, one up to the dual height is
    // held by one neighbour, a taller one by two: links beyond that add resin and stiffen
    // nothing a print needs (short pillars under a figurine lying on its side had three each).
    const int need = p.Height > Config.maxDualPillarHeightMM ? 2 : p.Height > Config.maxSoloPillarHeightMM ? 1 : 0;
    return std::min(need, Config.pillarCascadeNeighbors);
}

void AutoTree::Cascade(std::size_t entry, const std::vector<int>& neighbours, std::vector<std::pair<int, int>>& pairs) {
    int p = PillarIndx.Index[entry].Idx;
    auto links = [&](int id) { return int(Build.Pillars[id].Links); };
    const int wanted = LinksNeeded(Build.Pillars[p]);
    if (links(p) >= wanted) return;
    for (int n : neighbours) {
        int q = PillarIndx.Index[n].Idx;
        if (q == p) continue;
        bool linked = false;
        for (auto [a, b] : pairs)
            if ((a == p && b == q) || (a == q && b == p)) linked = true;
        if (linked) continue;
        if (links(q) >= Config.pillarCascadeNeighbors || Build.Pillars[q].R < Build.Pillars[p].R) continue;
        if (!Interconnect(p, q)) continue;
        pairs.push_back({p, q});
        const Pillar &pp = Build.Pillars[p], &pq = Build.Pillars[q];
        bool countP = !(pp.Height >= Config.maxSoloPillarHeightMM && pq.Height <= pp.Height / 2);
        bool countQ = !(pq.Height >= Config.maxSoloPillarHeightMM && pp.Height <= pq.Height / 2);
        if (countP) Build.Pillars[p].Links++;
        if (countQ) Build.Pillars[q].Links++;
        if (links(p) >= wanted) return;
    }
}

void AutoTree::InterconnectPillars() {
    // 1. Neighbours of every pillar index entry through a 75% overlap grid.
    std::vector<SupportPoint> ends;
    for (std::size_t i = 0; i < PillarIndx.Index.size(); i++) {
        SupportPoint s;
        s.ID = int(i);
        Vertex p = PillarIndx.Index[i].Pnt;
        s.X = p.X, s.Y = p.Y, s.Z = p.Z;
        ends.push_back(s);
    }
    Grid2D grid = Grid2D::InitiateOverlapWithPoints(Model, ends, 75);
    std::vector<std::vector<int>> neighbours(ends.size());
    for (std::size_t i = 0; i < ends.size(); i++) {
        int row, col;
        Vertex p = ends[i].Position();
        if (!grid.PointInGrid(p.X, p.Y, row, col)) continue;
        std::vector<std::pair<float, int>> near;
        for (const SupportPoint& s : grid.At(row, col).SupportPoints) {
            float d = s.Position().Distance(p);
            if (d <= Config.maxPillarLinkDistanceMM) near.push_back({d, s.ID});
        }
        std::stable_sort(near.begin(), near.end(), [](auto& a, auto& b) { return a.first < b.first; });
        for (auto& n : near) neighbours[i].push_back(n.second);
    }
    // 2. Cascade.
    std::vector<std::pair<int, int>> pairs;
    for (std::size_t i = 0; i < ends.size(); i++) {
        CheckNow();
        Cascade(i, neighbours[i], pairs);
    }
    // 3. Helper pillars next to tall pillars with too few links.
    const int existing = int(Build.Pillars.size());
    for (int id = 0; id < existing; id++) {
        CheckNow();
        const Pillar pl = Build.Pillars[id];
        int n;
        if (int(pl.BridgesCount) > Config.maxBridgesOnPillar) n = 3;
        else if (pl.Links > 1) n = 0;
        else if (pl.Height > Config.maxDualPillarHeightMM) n = 2;
        else if (pl.Links == 0 && pl.Height > Config.maxSoloPillarHeightMM) n = 1;
        else n = 0;
        int c = std::max(int(pl.Links), n) - int(pl.Links);
        if (c == 0) continue;
        float x = pl.Endpt.X, y = pl.Endpt.Y, zt = pl.Endpt.Z + pl.Height;
        float rb = Config.baseRadiusMM, R = pl.R;
        std::vector<bool> flags(c, false);
        std::vector<Vertex> cands(c);
        auto allSet = [&] { return std::all_of(flags.begin(), flags.end(), [](bool f) { return f; }); };
        float g = 0;
        while (!allSet() && g < 2 * kPi) {
            for (int k = 0; k < c && (k == 0 || flags[k - 1]); k++) {
                Vertex cand{x + std::cos(float(k) * kPi / 3 + g) * 2 * rb,
                            y + std::sin(float(k) * kPi / 3 + g) * 2 * rb, zt - 2 * rb};
                cands[k] = cand;
                bool clear = !BridgeWithMeshIsHit(rc_, {cand.X, cand.Y, zt - 2 * rb + R}, DOWN, R);
                if (clear) {
                    float nearest = geometry::MaxFloat32;
                    Vertex ground{cand.X, cand.Y, GroundLevel};
                    for (const Vertex& v : Model.V) nearest = std::min(nearest, v.DistanceSquared(ground));
                    clear = std::sqrt(nearest) > rb + Config.pillarBaseSafetyDistanceMM + 0.0001f;
                }
                flags[k] = clear;
                if (allSet()) break;
                g += kPi / 5;
            }
            if (c == 0) break;
        }
        if (!allSet()) continue;
        std::vector<int> made(c, -1);
        for (int k = 0; k < c; k++) {
            Vertex cand = cands[k];
            if (!(cand.Z - GroundLevel > 0)) continue;
            Pillar helper;
            helper.R = R == 0 ? 1 : R;
            helper.Endpt = {cand.X, cand.Y, GroundLevel};
            helper.Height = cand.Z - GroundLevel;
            helper.StartJunctionID = -1;
            int hid = Build.AddExistPillar(helper);
            if (!Interconnect(id, hid)) {
                Build.Pillars.pop_back();
                continue;
            }
            AddPillarBase(hid);
            PillarIndx.GuardedInsert(Build.Pillars[hid].Endpt, hid);
            int j = Build.AddJunction(R, cand);
            Build.Pillars[id].Junctions.push_back(j);
            Vertex top{x, y, zt};
            Vertex u = cand.Sub(top);
            float len = u.Length();
            if (len > 0) {
                auto h = BridgeWithMesh(rc_, top, u.MulScalar(1 / len), R, len);
                if (!(h && h->Distance < len)) {
                    int b = Build.AddBridge(top, cand, R);
                    Build.Pillars[id].Bridges.push_back(b);
                    Build.Pillars[id].IsStartBridge.push_back(1);
                    Build.Pillars[hid].Bridges.push_back(b);
                    Build.Pillars[hid].IsStartBridge.push_back(0);
                }
            }
            if (Build.Pillars[id].Endpt.Z > GroundLevel + R)
                Build.Pillars[id].Junctions.push_back(Build.AddJunction(R, Build.Pillars[id].Endpt));
            Build.Pillars[id].Links++;
            Build.Pillars[hid].Links++;
            made[k] = hid;
        }
        for (int k = 1; k < c; k++)
            if (made[k - 1] >= 0 && made[k] >= 0 && Interconnect(made[k - 1], made[k])) {
                Build.Pillars[made[k - 1]].Links++;
                Build.Pillars[made[k]].Links++;
            }
    }
}

}  // namespace stiltwork::supports
