#include "supports/layer_check.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace stiltwork::supports {

namespace {

// A support element as the check cuts it: a vertical frustum (pillars, pedestals) or a capsule,
// the points within R of the segment A-B (bridges, joints, pieces of heads).
struct Solid {
    bool Vertical = false;
    Vertex A, B;         // vertical: A is the bottom centre, B the top centre
    float R = 0, RTop = 0;
    float ZMin = 0, ZMax = 0;
};

Solid Capsule(Vertex a, Vertex b, float r) {
    Solid s;
    s.A = a, s.B = b, s.R = r;
    s.ZMin = std::min(a.Z, b.Z) - r, s.ZMax = std::max(a.Z, b.Z) + r;
    return s;
}

Solid Frustum(Vertex bottom, float height, float rBottom, float rTop) {
    Solid s;
    s.Vertical = true;
    s.A = bottom, s.B = bottom.Add({0, 0, height}), s.R = rBottom, s.RTop = rTop;
    s.ZMin = bottom.Z, s.ZMax = bottom.Z + height;
    return s;
}

// A head (or an anchor) is the hull of its pin sphere and its back sphere; cut as four
// capsules along the axis, each with the smaller radius of its piece so that the check never
// sees more support than the mesher builds.
void AddHead(std::vector<Solid>& out, const Head& h) {
    Vertex d = h.Dir;
    float len = d.Length();
    if (!(len > 0) || !(h.RBackMM > 0) || !(h.RPinMM > 0)) return;
    d = d.MulScalar(1 / len);
    Vertex pin = h.Pos.Add(d.MulScalar(h.RPinMM - h.PenetrationMM));
    Vertex back = h.Pos.Add(d.MulScalar(h.Fullwidth() - h.RBackMM));
    const int pieces = 4;
    for (int k = 0; k < pieces; k++) {
        float t0 = float(k) / pieces, t1 = float(k + 1) / pieces;
        Vertex a = pin.Add(back.Sub(pin).MulScalar(t0)), b = pin.Add(back.Sub(pin).MulScalar(t1));
        float r0 = h.RPinMM + (h.RBackMM - h.RPinMM) * t0, r1 = h.RPinMM + (h.RBackMM - h.RPinMM) * t1;
        out.push_back(Capsule(a, b, std::min(r0, r1)));
    }
}

std::vector<Solid> SolidsOf(const TreeBuild& b) {
    std::vector<Solid> out;
    for (const Head& h : b.Heads)
        if (h.IsValid()) AddHead(out, h);
    for (const Head& a : b.Anchors) AddHead(out, a);
    for (const Pillar& p : b.Pillars)
        if (p.Height > 0.0001f) out.push_back(Frustum(p.Endpt, p.Height, p.R, p.R));
    for (const Pedestal& p : b.Pedestals)
        if (p.Height > 0) out.push_back(Frustum(p.Pos, p.Height, p.RBottom, p.RTop));
    for (const Joint& j : b.Joints) out.push_back(Capsule(j.Pos, j.Pos, j.R));
    for (const Junction& j : b.Junctions) out.push_back(Capsule(j.Pos, j.Pos, j.R));
    for (const Bridge& br : b.Bridges) out.push_back(Capsule(br.Startp, br.Endp, br.R));
    for (const Bridge& br : b.Crossbridges) out.push_back(Capsule(br.Startp, br.Endp, br.R));
    return out;
}

// The x-range of row y of the solid's cut at z; false when the row misses it.
bool SpanOf(const Solid& s, float y, float z, float& x0, float& x1) {
    if (s.Vertical) {
        float h = s.B.Z - s.A.Z;
        float t = h > 0 ? std::clamp((z - s.A.Z) / h, 0.0f, 1.0f) : 0;
        float r = s.R + (s.RTop - s.R) * t;
        float q = r * r - (y - s.A.Y) * (y - s.A.Y);
        if (q < 0) return false;
        q = std::sqrt(q);
        x0 = s.A.X - q, x1 = s.A.X + q;
        return true;
    }
    bool any = false;
    auto add = [&](float a, float b) {
        if (!any) x0 = a, x1 = b, any = true;
        else x0 = std::min(x0, a), x1 = std::max(x1, b);
    };
    const float r2 = s.R * s.R;
    for (const Vertex& c : {s.A, s.B}) {
        float q = r2 - (y - c.Y) * (y - c.Y) - (z - c.Z) * (z - c.Z);
        if (q >= 0) add(c.X - std::sqrt(q), c.X + std::sqrt(q));
    }
    // The cylinder between the end spheres: with u = x - A.x the distance to the axis is a
    // quadratic in u, and the foot of the perpendicular must lie on the segment.
    const Vertex D = s.B.Sub(s.A);
    const float L2 = D.Dot(D);
    if (L2 < 1e-12f) return any;
    const float e = (y - s.A.Y) * D.Y + (z - s.A.Z) * D.Z;
    const float c0 = (y - s.A.Y) * (y - s.A.Y) + (z - s.A.Z) * (z - s.A.Z);
    const float a = 1 - D.X * D.X / L2, b = -2 * D.X * e / L2, c = c0 - e * e / L2 - r2;
    float lo, hi;
    if (a < 1e-7f) {
        if (c > 0) return any;
        lo = -1e30f, hi = 1e30f;
    } else {
        float disc = b * b - 4 * a * c;
        if (disc < 0) return any;
        disc = std::sqrt(disc);
        lo = (-b - disc) / (2 * a), hi = (-b + disc) / (2 * a);
    }
    if (std::fabs(D.X) > 1e-7f) {
        float t0 = -e / D.X, t1 = (L2 - e) / D.X;
        if (t0 > t1) std::swap(t0, t1);
        lo = std::max(lo, t0), hi = std::min(hi, t1);
    } else if (e < 0 || e > L2) {
        return any;
    }
    if (lo <= hi) add(s.A.X + lo, s.A.X + hi);
    return any;
}

struct Run {
    int Start, End;  // pixels [Start, End)
};

// The runs of one layer, row by row.
struct LayerRuns {
    std::vector<Run> Runs;
    std::vector<int> RowFirst;  // rows + 1 entries
};

int Find(std::vector<int>& parent, int i) {
    while (parent[i] != i) i = parent[i] = parent[parent[i]];
    return i;
}

}  // namespace

std::vector<MidAirRegion> FindMidAir(const Mesh& model, const TreeBuild& build, LayerGrid grid) {
    std::vector<MidAirRegion> out;
    if (model.Count() == 0 || !(grid.Pixel > 0) || !(grid.Layer > 0)) return out;
    const std::vector<Solid> solids = SolidsOf(build);

    // The area of the check: the model and every support element.
    float x0 = 1e30f, y0 = 1e30f, x1 = -1e30f, y1 = -1e30f, zTop = -1e30f;
    for (const Vertex& v : model.V) {
        x0 = std::min(x0, v.X), x1 = std::max(x1, v.X);
        y0 = std::min(y0, v.Y), y1 = std::max(y1, v.Y);
        zTop = std::max(zTop, v.Z);
    }
    for (const Solid& s : solids) {
        float r = std::max(s.R, s.RTop);
        x0 = std::min({x0, s.A.X - r, s.B.X - r}), x1 = std::max({x1, s.A.X + r, s.B.X + r});
        y0 = std::min({y0, s.A.Y - r, s.B.Y - r}), y1 = std::max({y1, s.A.Y + r, s.B.Y + r});
        zTop = std::max(zTop, s.ZMax);
    }
    if (!(x1 - x0 < 1e5f && y1 - y0 < 1e5f && zTop < 1e5f)) return out;  // not a model to check
    const float px = grid.Pixel;
    x0 -= px, y0 -= px;
    const int W = int((x1 - x0) / px) + 2, H = int((y1 - y0) / px) + 2;
    if (double(W) * H > 4e8) return out;
    const int layers = int(std::ceil(zTop / grid.Layer)) + 1;

    // Triangles and solids by their lowest point, swept upwards.
    std::vector<std::uint32_t> tris(model.Count());
    std::iota(tris.begin(), tris.end(), 0u);
    std::vector<float> tLow(model.Count()), tHigh(model.Count());
    for (std::uint32_t i = 0; i < model.Count(); i++) {
        auto [a, b, c] = model.TriZ(i);
        tLow[i] = std::min({a, b, c}), tHigh[i] = std::max({a, b, c});
    }
    std::sort(tris.begin(), tris.end(), [&](std::uint32_t a, std::uint32_t b) { return tLow[a] < tLow[b]; });
    std::vector<std::uint32_t> sorder(solids.size());
    std::iota(sorder.begin(), sorder.end(), 0u);
    std::sort(sorder.begin(), sorder.end(),
              [&](std::uint32_t a, std::uint32_t b) { return solids[a].ZMin < solids[b].ZMin; });

    // Vertices by height, for the lowest point of a region.
    std::vector<std::uint32_t> verts(model.V.size());
    std::iota(verts.begin(), verts.end(), 0u);
    std::sort(verts.begin(), verts.end(), [&](std::uint32_t a, std::uint32_t b) { return model.V[a].Z < model.V[b].Z; });

    // The triangles at each vertex.
    std::vector<std::uint32_t> cornerFirst(model.V.size() + 1, 0), cornerTris(model.T.size());
    for (std::uint32_t v : model.T) cornerFirst[v + 1]++;
    for (std::size_t i = 1; i < cornerFirst.size(); i++) cornerFirst[i] += cornerFirst[i - 1];
    {
        std::vector<std::uint32_t> fill(cornerFirst.begin(), cornerFirst.end() - 1);
        for (std::size_t i = 0; i < model.T.size(); i++) cornerTris[fill[model.T[i]]++] = std::uint32_t(i / 3);
    }

    struct Crossing {
        float X;
        int Wind;
    };
    std::vector<std::vector<Crossing>> rows(H);
    std::vector<std::vector<Run>> rowRuns(H);
    std::vector<int> touched;
    std::vector<std::uint32_t> activeT, activeS;
    std::size_t nextT = 0, nextS = 0;
    LayerRuns below, cur;
    std::vector<int> parent, supported;

    auto rowY = [&](int j) { return y0 + (float(j) + 0.5f) * px; };
    auto pixelOf = [&](float x) { return int(std::ceil((x - x0) / px - 0.5f)); };

    for (int k = 0; k < layers; k++) {
        const float z = (float(k) + 0.5f) * grid.Layer;
        while (nextT < tris.size() && tLow[tris[nextT]] <= z) activeT.push_back(tris[nextT++]);
        std::erase_if(activeT, [&](std::uint32_t t) { return tHigh[t] < z; });
        while (nextS < sorder.size() && solids[sorder[nextS]].ZMin <= z) activeS.push_back(sorder[nextS++]);
        std::erase_if(activeS, [&](std::uint32_t s) { return solids[s].ZMax < z; });
        for (int j : touched) rows[j].clear(), rowRuns[j].clear();
        touched.clear();
        auto touch = [&](int j) {
            if (rows[j].empty() && rowRuns[j].empty()) touched.push_back(j);
        };

        // The model's cut: each crossing triangle gives a segment whose direction follows the
        // outward normal, so that crossings of a row sum to the winding number.
        for (std::uint32_t t : activeT) {
            auto [a, b, c] = model.Tri(t);
            Vertex p[3] = {a, b, c};
            Vertex ends[2];
            int n = 0;
            for (int e = 0; e < 3 && n < 2; e++) {
                const Vertex& u = p[e];
                const Vertex& v = p[(e + 1) % 3];
                if ((u.Z <= z) == (v.Z <= z)) continue;
                float s = (z - u.Z) / (v.Z - u.Z);
                ends[n++] = {u.X + (v.X - u.X) * s, u.Y + (v.Y - u.Y) * s, z};
            }
            if (n < 2) continue;
            Vertex nrm = b.Sub(a).Cross(c.Sub(a));
            Vertex d = ends[1].Sub(ends[0]);
            // The outward normal lies to the right of the segment's direction.
            if (d.Y * nrm.X - d.X * nrm.Y < 0) std::swap(ends[0], ends[1]), d = d.MulScalar(-1);
            if (d.Y == 0) continue;
            const int wind = d.Y > 0 ? 1 : -1;
            float ylo = std::min(ends[0].Y, ends[1].Y), yhi = std::max(ends[0].Y, ends[1].Y);
            int j0 = std::max(0, int(std::ceil((ylo - y0) / px - 0.5f)));
            int j1 = std::min(H - 1, int(std::ceil((yhi - y0) / px - 0.5f)) - 1);
            for (int j = j0; j <= j1; j++) {
                float y = rowY(j);
                float x = ends[0].X + (ends[1].X - ends[0].X) * (y - ends[0].Y) / d.Y;
                touch(j);
                rows[j].push_back({x, wind});
            }
        }
        for (int j : touched) {
            auto& cr = rows[j];
            std::sort(cr.begin(), cr.end(), [](const Crossing& a, const Crossing& b) { return a.X < b.X; });
            // Inside where the winding is not zero; a row whose winding does not come back to
            // zero (an open cut) keeps only the runs closed before.
            int w = 0;
            float from = 0;
            for (const Crossing& c : cr) {
                int before = w;
                w += c.Wind;
                if (before == 0 && w != 0) from = c.X;
                if (before != 0 && w == 0) {
                    int s = std::max(0, pixelOf(from)), e = std::min(W, pixelOf(c.X));
                    if (s < e) rowRuns[j].push_back({s, e});
                }
            }
        }
        for (std::uint32_t si : activeS) {
            const Solid& s = solids[si];
            float r = std::max(s.R, s.RTop);
            float ylo = std::min(s.A.Y, s.B.Y) - r, yhi = std::max(s.A.Y, s.B.Y) + r;
            int j0 = std::max(0, int(std::ceil((ylo - y0) / px - 0.5f)));
            int j1 = std::min(H - 1, int(std::floor((yhi - y0) / px - 0.5f)));
            for (int j = j0; j <= j1; j++) {
                float a = 0, b = 0;
                if (!SpanOf(s, rowY(j), z, a, b)) continue;
                int ps = std::max(0, pixelOf(a)), pe = std::min(W, pixelOf(b));
                if (ps >= pe) continue;
                touch(j);
                rowRuns[j].push_back({ps, pe});
            }
        }
        // The layer's runs: per row sorted and joined.
        cur.Runs.clear();
        cur.RowFirst.assign(H + 1, 0);
        std::sort(touched.begin(), touched.end());
        {
            std::size_t ti = 0;
            for (int j = 0; j < H; j++) {
                cur.RowFirst[j] = int(cur.Runs.size());
                if (ti < touched.size() && touched[ti] == j) {
                    auto& rr = rowRuns[j];
                    std::sort(rr.begin(), rr.end(), [](const Run& a, const Run& b) { return a.Start < b.Start; });
                    for (const Run& r : rr) {
                        if (!cur.Runs.empty() && int(cur.Runs.size()) > cur.RowFirst[j] &&
                            r.Start <= cur.Runs.back().End)
                            cur.Runs.back().End = std::max(cur.Runs.back().End, r.End);
                        else
                            cur.Runs.push_back(r);
                    }
                    ti++;
                }
            }
            cur.RowFirst[H] = int(cur.Runs.size());
        }
        // Regions: runs of neighbouring rows that overlap or touch at a corner are one region.
        const int n = int(cur.Runs.size());
        parent.resize(n);
        std::iota(parent.begin(), parent.end(), 0);
        for (int j = 1; j < H; j++) {
            int a = cur.RowFirst[j - 1], ae = cur.RowFirst[j], b = cur.RowFirst[j], be = cur.RowFirst[j + 1];
            while (a < ae && b < be) {
                const Run& ra = cur.Runs[a];
                const Run& rb = cur.Runs[b];
                if (ra.Start <= rb.End && rb.Start <= ra.End) {
                    int fa = Find(parent, a), fb = Find(parent, b);
                    if (fa != fb) parent[fa] = fb;
                }
                if (ra.End < rb.End) a++;
                else b++;
            }
        }
        // A region is held when one of its pixels is lit in the layer below.
        supported.assign(n, 0);
        if (k == 0) {
            std::fill(supported.begin(), supported.end(), 1);
        } else {
            for (int j = 0; j < H; j++) {
                int a = cur.RowFirst[j], ae = cur.RowFirst[j + 1];
                int b = below.RowFirst[j], be = below.RowFirst[j + 1];
                while (a < ae && b < be) {
                    const Run& ra = cur.Runs[a];
                    const Run& rb = below.Runs[b];
                    if (ra.Start < rb.End && rb.Start < ra.End) supported[Find(parent, a)] = 1;
                    if (ra.End < rb.End) a++;
                    else b++;
                }
            }
        }
        std::vector<int> roots;
        for (int i = 0; i < n; i++)
            if (Find(parent, i) == i && !supported[i]) roots.push_back(i);
        if (!roots.empty()) {
            // Each region in mid-air: its pixels' centre and area, and the model's lowest vertex
            // among the corners that lie within one pixel of it, from two layers down (a start
            // between pixel centres shows a layer late).
            std::vector<int> rowOf(n);
            for (int j = 0; j < H; j++)
                for (int i = cur.RowFirst[j]; i < cur.RowFirst[j + 1]; i++) rowOf[i] = j;
            const float zLow = z - 2.5f * grid.Layer;
            auto vb = std::lower_bound(verts.begin(), verts.end(), zLow,
                                       [&](std::uint32_t v, float zz) { return model.V[v].Z < zz; });
            for (int root : roots) {
                MidAirRegion reg;
                reg.Layer = k;
                reg.Z = z;
                double sx = 0, sy = 0, cnt = 0;
                int jmin = H, jmax = -1;
                for (int i = 0; i < n; i++) {
                    if (Find(parent, i) != root) continue;
                    const Run& r = cur.Runs[i];
                    double len = r.End - r.Start;
                    sx += len * (x0 + (r.Start + r.End) * 0.5 * px);
                    sy += len * rowY(rowOf[i]);
                    cnt += len;
                    jmin = std::min(jmin, rowOf[i]), jmax = std::max(jmax, rowOf[i]);
                }
                reg.Centre = {float(sx / cnt), float(sy / cnt), z};
                reg.Area = float(cnt * px * px);
                std::uint32_t lowestId = 0;
                auto inside = [&](float x, float y) {
                    int pj = int(std::floor((y - y0) / px)), pi = int(std::floor((x - x0) / px));
                    for (int j = std::max(0, pj - 1); j <= std::min(H - 1, pj + 1); j++)
                        for (int i = cur.RowFirst[j]; i < cur.RowFirst[j + 1]; i++)
                            if (Find(parent, i) == root && cur.Runs[i].Start - 1 <= pi && pi <= cur.Runs[i].End)
                                return true;
                    return false;
                };
                for (auto it = vb; it != verts.end() && model.V[*it].Z <= z; ++it) {
                    const Vertex& v = model.V[*it];
                    float yj = (v.Y - y0) / px;
                    if (yj < jmin - 1 || yj > jmax + 2) continue;
                    if (!inside(v.X, v.Y)) continue;
                    reg.OnModel = true;
                    reg.Lowest = v;
                    lowestId = *it;
                    break;
                }
                if (reg.OnModel) {
                    // The normal there: the area-weighted normal of the triangles at that corner.
                    Vertex sum;
                    for (std::uint32_t i = cornerFirst[lowestId]; i < cornerFirst[lowestId + 1]; i++) {
                        auto [a, b, c] = model.Tri(cornerTris[i]);
                        sum.AddInPlace(b.Sub(a).Cross(c.Sub(a)));
                    }
                    float len = sum.Length();
                    reg.Normal = len > 0 ? sum.MulScalar(1 / len) : Vertex{0, 0, -1};
                }
                out.push_back(reg);
            }
        }
        std::swap(below, cur);
    }
    return out;
}

}  // namespace stiltwork::supports
