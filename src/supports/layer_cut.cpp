/*
 * Turns a mesh and its support elements into lit pixel runs, layer by layer, and joins those runs
 * into regions. SolidsOf reduces the supports to capsules and frustums; LayerCutter lays a pixel
 * lattice over everything and sweeps triangles and solids upwards, so one cutter must be given
 * layers in rising order. Copies of a cutter share the sorted input but keep their own sweep
 * position. ModelSections stores the model's runs ahead of time for later cutters to reuse.
 * LabelRegions and then HeldFromBelow work on the finished runs of neighbouring layers.
 */
#include "supports/layer_cut.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace stiltwork::supports {

namespace {

// With a equal to b this is a sphere, which is how joints and junctions are made. The Z range
// includes the round ends, because the sweep in Cut picks solids by ZMin and ZMax alone.
CutSolid Capsule(Vertex a, Vertex b, float r) {
    CutSolid s;
    s.A = a, s.B = b, s.R = r;
    s.ZMin = std::min(a.Z, b.Z) - r, s.ZMax = std::max(a.Z, b.Z) + r;
    return s;
}

// Flat ends, so unlike a capsule the Z range gets no radius added. A is the bottom and B the top;
// SpanOf relies on that order to blend R into RTop.
CutSolid Frustum(Vertex bottom, float height, float rBottom, float rTop) {
    CutSolid s;
    s.Vertical = true;
    s.A = bottom, s.B = bottom.Add({0, 0, height}), s.R = rBottom, s.RTop = rTop;
    s.ZMin = bottom.Z, s.ZMax = bottom.Z + height;
    return s;
}

// A head (or an anchor) is the hull of its pin sphere and its back sphere; cut as four
// capsules along the axis, each with the smaller radius of its piece so that the check never
// sees more support than the mesher builds.
void AddHead(std::vector<CutSolid>& out, const Head& h, CutSolid::Kind kind, int index) {
    Vertex d = h.Dir;
    float len = d.Length();
    // Written as negated comparisons so that a NaN length or radius is rejected too.
    if (!(len > 0) || !(h.RBackMM > 0) || !(h.RPinMM > 0)) return;
    d = d.MulScalar(1 / len);
    // The pin sphere reaches PenetrationMM behind Pos: with a pin radius of 0.2 and a penetration
    // of 0.1 its centre lies 0.1 along the axis and its far side 0.1 behind Pos. The back sphere
    // ends at Fullwidth from Pos in the same way.
    Vertex pin = h.Pos.Add(d.MulScalar(h.RPinMM - h.PenetrationMM));
    Vertex back = h.Pos.Add(d.MulScalar(h.Fullwidth() - h.RBackMM));
    const int pieces = 4;
    for (int k = 0; k < pieces; k++) {
        float t0 = float(k) / pieces, t1 = float(k + 1) / pieces;
        Vertex a = pin.Add(back.Sub(pin).MulScalar(t0)), b = pin.Add(back.Sub(pin).MulScalar(t1));
        // A pin of 0.2 and a back of 1.0 give pieces of radius 0.2, 0.4, 0.6 and 0.8.
        float r0 = h.RPinMM + (h.RBackMM - h.RPinMM) * t0, r1 = h.RPinMM + (h.RBackMM - h.RPinMM) * t1;
        out.push_back(Capsule(a, b, std::min(r0, r1)));
        out.back().Tip = true;
        out.back().Of = kind, out.back().Index = index;
    }
}

std::vector<CutSolid> SolidsOf(const TreeBuild& b) {
    using K = CutSolid::Kind;
    std::vector<CutSolid> out;
    // Labels the solid pushed last, so it has to follow its push_back directly. AddHead labels its
    // own, as it may push four solids or none. The index is the position in the build's own list,
    // which lets inside volumes be traced back to the element.
    auto tag = [&](K kind, std::size_t index) { out.back().Of = kind, out.back().Index = int(index); };
    for (std::size_t i = 0; i < b.Heads.size(); i++)
        if (b.Heads[i].IsValid()) AddHead(out, b.Heads[i], K::Head, int(i));
    for (std::size_t i = 0; i < b.Anchors.size(); i++) AddHead(out, b.Anchors[i], K::Anchor, int(i));
    for (std::size_t i = 0; i < b.Pillars.size(); i++) {
        const Pillar& p = b.Pillars[i];
        if (p.Height > 0.0001f) out.push_back(Frustum(p.Endpt, p.Height, p.R, p.R)), tag(K::Pillar, i);
    }
    for (std::size_t i = 0; i < b.Pedestals.size(); i++) {
        const Pedestal& p = b.Pedestals[i];
        if (p.Height > 0) out.push_back(Frustum(p.Pos, p.Height, p.RBottom, p.RTop)), tag(K::Pedestal, i);
    }
    for (std::size_t i = 0; i < b.Joints.size(); i++)
        out.push_back(Capsule(b.Joints[i].Pos, b.Joints[i].Pos, b.Joints[i].R)), tag(K::Joint, i);
    for (std::size_t i = 0; i < b.Junctions.size(); i++)
        out.push_back(Capsule(b.Junctions[i].Pos, b.Junctions[i].Pos, b.Junctions[i].R)), tag(K::Junction, i);
    for (std::size_t i = 0; i < b.Bridges.size(); i++)
        out.push_back(Capsule(b.Bridges[i].Startp, b.Bridges[i].Endp, b.Bridges[i].R)), tag(K::Bridge, i);
    // Cross bridges are left out: they join pillars in the open, so they neither hold a region
    // nor start one, and they are most of the elements to cut.
    return out;
}

// The x-range of row y of the solid's cut at z; false when the row misses it.
bool SpanOf(const CutSolid& s, float y, float z, float& x0, float& x1) {
    // The circle at height z has a radius blended between the two ends, and the row cuts a chord
    // from it: radius 5 and a row 3 off the axis give sqrt(25 - 9) = 4 to each side. A z outside
    // the solid is clamped to the nearer end, not refused, so callers must pass a layer the solid
    // crosses.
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
    // A capsule is the union of two spheres and a cylinder. It is convex, so a row meets it in one
    // interval, and widening x0..x1 over the parts that are hit gives that interval exactly.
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
    // Both ends coincide: the spheres are the whole solid, and the divisions by L2 below must not
    // be reached.
    if (L2 < 1e-12f) return any;
    const float e = (y - s.A.Y) * D.Y + (z - s.A.Z) * D.Z;
    const float c0 = (y - s.A.Y) * (y - s.A.Y) + (z - s.A.Z) * (z - s.A.Z);
    // Squared distance to the axis is u² + c0 - (u * D.X + e)² / L2; collecting powers of u and
    // subtracting r² gives a, b and c. The row is inside the endless cylinder where a * u² + b * u
    // + c <= 0.
    const float a = 1 - D.X * D.X / L2, b = -2 * D.X * e / L2, c = c0 - e * e / L2 - r2;
    float lo, hi;
    // The axis runs along the row, so the distance no longer depends on u and c alone decides. The
    // huge bounds are cut down to the segment just below.
    if (a < 1e-7f) {
        if (c > 0) return any;
        lo = -1e30f, hi = 1e30f;
    } else {
        float disc = b * b - 4 * a * c;
        if (disc < 0) return any;
        disc = std::sqrt(disc);
        lo = (-b - disc) / (2 * a), hi = (-b + disc) / (2 * a);
    }
    // The foot of the perpendicular is on the segment while 0 <= u * D.X + e <= L2. Solved for u
    // this gives two limits, which come out swapped when D.X is negative. With D.X near zero the
    // foot is the same for the whole row, so e itself is tested.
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

}  // namespace

// valid_ is set only at the very end, so callers must check Valid() before cutting: an empty mesh,
// a pixel or layer size that is not positive, or too large an area all return early.
LayerCutter::LayerCutter(const Mesh& model, const TreeBuild* build, LayerGrid grid, const ModelSections* sections)
    : model_(model), grid_(grid) {
    if (model.Count() == 0 || !(grid.Pixel > 0) || !(grid.Layer > 0)) return;
    if (sections && sections->Serves(model, grid)) sections_ = sections;
    auto src = std::make_shared<Source>();
    if (build) src->Solids = SolidsOf(*build);
    const auto& solids = src->Solids;
    // The area of the check: the model and every support element.
    float x0 = 1e30f, y0 = 1e30f, x1 = -1e30f, y1 = -1e30f, zTop = -1e30f;
    for (const Vertex& v : model.V) {
        x0 = std::min(x0, v.X), x1 = std::max(x1, v.X);
        y0 = std::min(y0, v.Y), y1 = std::max(y1, v.Y);
        zTop = std::max(zTop, v.Z);
    }
    const float mx0 = x0, my0 = y0;
    for (const CutSolid& s : solids) {
        float r = std::max(s.R, s.RTop);
        x0 = std::min({x0, s.A.X - r, s.B.X - r}), x1 = std::max({x1, s.A.X + r, s.B.X + r});
        y0 = std::min({y0, s.A.Y - r, s.B.Y - r}), y1 = std::max({y1, s.A.Y + r, s.B.Y + r});
        zTop = std::max(zTop, s.ZMax);
    }
    if (!(x1 - x0 < 1e5f && y1 - y0 < 1e5f && zTop < 1e5f)) return;  // not a model to check
    const float px = grid.Pixel;
    // The lattice is anchored to the model and grows to the left and front by whole pixels only.
    // Supports reaching 2.5 mm past the model at 1 mm pixels give a pad of 3. A cutter without
    // supports has a pad of 0, so its column c is column c + padX_ here, and that is what allows
    // stored sections to be reused.
    padX_ = std::max(0, int(std::ceil((mx0 - x0) / px)));
    padY_ = std::max(0, int(std::ceil((my0 - y0) / px)));
    x0_ = mx0 - px * float(1 + padX_), y0_ = my0 - px * float(1 + padY_);
    W_ = int((x1 - x0_) / px) + 2, H_ = int((y1 - y0_) / px) + 2;
    if (double(W_) * H_ > 4e8) return;
    // One layer more than the height needs: 10 mm at 0.25 mm gives 40 + 1 = 41.
    layers_ = int(std::ceil(zTop / grid.Layer)) + 1;
    // Triangles and solids by their lowest point, swept upwards (no triangles when every layer
    // of the model's section is cut already).
    auto& tris = src->Tris;
    auto& low = src->Low;
    auto& high = src->High;
    const bool allCut = sections_ && sections_->KeepsAll();
    tris.resize(allCut ? 0 : model.Count());
    std::iota(tris.begin(), tris.end(), 0u);
    low.resize(tris.size()), high.resize(tris.size());
    for (std::uint32_t i = 0; i < tris.size(); i++) {
        auto [a, b, c] = model.TriZ(i);
        low[i] = std::min({a, b, c}), high[i] = std::max({a, b, c});
    }
    std::sort(tris.begin(), tris.end(), [&](std::uint32_t a, std::uint32_t b) { return low[a] < low[b]; });
    auto& order = src->SolidOrder;
    order.resize(solids.size());
    std::iota(order.begin(), order.end(), 0u);
    std::sort(order.begin(), order.end(),
              [&](std::uint32_t a, std::uint32_t b) { return solids[a].ZMin < solids[b].ZMin; });
    src->Standing.resize(solids.size());
    for (std::size_t i = 0; i < solids.size(); i++) {
        const CutSolid& c = solids[i];
        // Vertical with equal radii means the same circle at every height, so one set of runs
        // serves all the layers it crosses. The radius must also be at least two pixels: 0.5 mm at
        // a pixel of 0.25 mm.
        src->Standing[i] = c.Vertical && c.R == c.RTop && c.R >= 2 * px && !c.Tip;
    }
    // Held by shared pointer, so copying a cutter for a worker does not copy the solids and
    // triangle lists.
    src_ = std::move(src);
    rows_.resize(H_);
    rowRuns_.resize(H_);
    modelRuns_.assign(H_, 0);
    insideOf_.assign(src_->Solids.size(), 0);
    insideTop_.assign(src_->Solids.size(), -1e30f);
    valid_ = true;
}

// Solids without any counted overlap are left out. Totals cover what this cutter has cut since its
// counts were last reset.
std::vector<LayerCutter::SolidInside> LayerCutter::InsideBySolid() const {
    std::vector<SolidInside> out;
    for (std::size_t i = 0; i < insideOf_.size(); i++)
        if (insideOf_[i] > 0) out.push_back({src_->Solids[i].Of, src_->Solids[i].Index, insideOf_[i], insideTop_[i]});
    return out;
}

// Neither Column nor Row clamps: a point off the lattice gives an index outside it, which the
// caller has to bound.
int LayerCutter::Column(float x) const { return int(std::floor((x - x0_) / grid_.Pixel)); }
int LayerCutter::Row(float y) const { return int(std::floor((y - y0_) / grid_.Pixel)); }

// Fills rowRuns_ with the model's runs of layer k, from stored sections where they exist,
// otherwise by intersecting the active triangles. Cut must have cleared the rows of the layer
// before.
void LayerCutter::CutModel(int k) {
    const auto& tris = src_->Tris;
    const auto& low = src_->Low;
    const auto& high = src_->High;
    const float z = Z(k);
    const float px = grid_.Pixel;
    // First pixel whose centre is at or right of x. Used for both ends it makes half-open runs:
    // 2.3 to 4.6 in pixel units gives 2 and 5, so pixels 2, 3 and 4 with centres 2.5, 3.5 and 4.5.
    // Shapes that share an edge therefore never both light a pixel through it.
    auto pixelOf = [&](float x) { return int(std::ceil((x - x0_) / px - 0.5f)); };
    // Lists a row the first time it is used, which it recognises by both its lists being empty; it
    // must run before anything is added to the row.
    auto touch = [&](int j) {
        if (rows_[j].empty() && rowRuns_[j].empty()) touched_.push_back(j);
    };
    // Above the model's top layer its section is empty.
    if (sections_ && sections_->Covers() && k >= int(sections_->layers_.size())) return;
    if (sections_ && sections_->Has(k)) {
        // Cut before: its runs, moved onto this cutter's wider lattice by whole pixels.
        const ModelSections::Layer& l = sections_->layers_[std::size_t(k)];
        for (std::size_t r = 0; r + 1 < l.RowFirst.size(); r++) {
            const int j = l.Row0 + int(r) + padY_;
            if (l.RowFirst[r] == l.RowFirst[r + 1] || j < 0 || j >= H_) continue;
            touch(j);
            for (int i = l.RowFirst[r]; i < l.RowFirst[r + 1]; i++) {
                // Shifted by the pad and clipped to the lattice; a run that ends up empty is
                // dropped.
                const int s = std::max(0, l.Runs[std::size_t(i)].Start + padX_);
                const int e = std::min(W_, l.Runs[std::size_t(i)].End + padX_);
                if (s < e) rowRuns_[j].push_back({s, e});
            }
        }
        // The triangle sweep has not moved. A later layer that is not stored still comes out
        // right, because the loop below then takes in all triangles that start at or under its
        // height.
        return;
    }
    while (nextT_ < tris.size() && low[tris[nextT_]] <= z) activeT_.push_back(tris[nextT_++]);
    // Dropped for good, which is why a cutter cannot go back to a lower layer.
    std::erase_if(activeT_, [&](std::uint32_t t) { return high[t] < z; });

    // Each crossing triangle gives a segment whose direction follows the outward normal, so
    // that crossings of a row sum to the winding number.
    for (std::uint32_t t : activeT_) {
        auto [a, b, c] = model_.Tri(t);
        Vertex p[3] = {a, b, c};
        Vertex ends[2];
        int n = 0;
        for (int e = 0; e < 3 && n < 2; e++) {
            const Vertex& u = p[e];
            const Vertex& v = p[(e + 1) % 3];
            // A corner exactly at z counts as below, so a triangle has either no crossing edge or
            // exactly two, and level edges never reach the division. Corners at 1, 2 and 3 cut at
            // z = 1 give two crossings; corners at 0, 1 and 1 give none.
            if ((u.Z <= z) == (v.Z <= z)) continue;
            float s = (z - u.Z) / (v.Z - u.Z);
            ends[n++] = {u.X + (v.X - u.X) * s, u.Y + (v.Y - u.Y) * s, z};
        }
        if (n < 2) continue;
        Vertex nrm = b.Sub(a).Cross(c.Sub(a));
        Vertex d = ends[1].Sub(ends[0]);
        // The outward normal lies to the right of the segment's direction.
        if (d.Y * nrm.X - d.X * nrm.Y < 0) std::swap(ends[0], ends[1]), d = d.MulScalar(-1);
        // A segment parallel to the rows crosses none of them, and d.Y is the divisor further
        // down.
        if (d.Y == 0) continue;
        const int wind = d.Y > 0 ? 1 : -1;
        float ylo = std::min(ends[0].Y, ends[1].Y), yhi = std::max(ends[0].Y, ends[1].Y);
        // Rows whose centre lies in [ylo, yhi). The upper end is left out so that a point shared
        // by two segments is counted once: offsets of 2.5 and 4.5 pixels give rows 2 and 3, and
        // the next segment starts at row 4. Counting it twice would upset the winding of the row.
        int j0 = std::max(0, int(std::ceil((ylo - y0_) / px - 0.5f)));
        int j1 = std::min(H_ - 1, int(std::ceil((yhi - y0_) / px - 0.5f)) - 1);
        for (int j = j0; j <= j1; j++) {
            float y = RowY(j);
            float x = ends[0].X + (ends[1].X - ends[0].X) * (y - ends[0].Y) / d.Y;
            touch(j);
            rows_[j].push_back({x, wind});
        }
    }
    for (int j : touched_) {
        auto& cr = rows_[j];
        std::sort(cr.begin(), cr.end(), [](const Crossing& a, const Crossing& b) { return a.X < b.X; });
        // Inside where the winding is not zero; a row whose winding does not come back to
        // zero (an open cut) keeps only the runs closed before.
        int w = 0;
        float from = 0;
        // Overlapping shells merge here: crossings at 1, 3, 5 and 7 with winds +1, +1, -1, -1 take
        // w through 1, 2, 1, 0 and leave one run from 1 to 7.
        for (const Crossing& c : cr) {
            int before = w;
            w += c.Wind;
            if (before == 0 && w != 0) from = c.X;
            if (before != 0 && w == 0) {
                int s = std::max(0, pixelOf(from)), e = std::min(W_, pixelOf(c.X));
                if (s < e) rowRuns_[j].push_back({s, e});
            }
        }
    }
}

// Appends to out without clearing it, and does not touch the sweep, so it may be called for any
// layer in any order.
void LayerCutter::SolidRuns(const CutSolid& s, int k, std::vector<std::pair<int, Run>>& out) const {
    const float z = Z(k);
    const float px = grid_.Pixel;
    auto pixelOf = [&](float x) { return int(std::ceil((x - x0_) / px - 0.5f)); };
    float r = std::max(s.R, s.RTop);
    float ylo = std::min(s.A.Y, s.B.Y) - r, yhi = std::max(s.A.Y, s.B.Y) + r;
    // A slanted capsule meets the plane only where its axis runs within r of it: the
    // rows of that stretch of the axis.
    const float dz = s.B.Z - s.A.Z;
    // Narrows the rows for a long slanted capsule. With the axis rising from Z 0 to 10 while Y
    // goes from 0 to 20, radius 1 and z = 5, t runs from 0.4 to 0.6, Y from 8 to 12, and rows 7 to
    // 13 mm are tried instead of -1 to 21. Rows that still miss are turned away by SpanOf.
    if (!s.Vertical && std::fabs(dz) > 1e-6f) {
        float t0 = std::clamp((z - r - s.A.Z) / dz, 0.0f, 1.0f), t1 = std::clamp((z + r - s.A.Z) / dz, 0.0f, 1.0f);
        float ya = s.A.Y + (s.B.Y - s.A.Y) * t0, yb = s.A.Y + (s.B.Y - s.A.Y) * t1;
        ylo = std::max(ylo, std::min(ya, yb) - r), yhi = std::min(yhi, std::max(ya, yb) + r);
    }
    int j0 = std::max(0, int(std::ceil((ylo - y0_) / px - 0.5f)));
    int j1 = std::min(H_ - 1, int(std::floor((yhi - y0_) / px - 0.5f)));
    for (int j = j0; j <= j1; j++) {
        float a = 0, b = 0;
        if (!SpanOf(s, RowY(j), z, a, b)) continue;
        int ps = std::max(0, pixelOf(a)), pe = std::min(W_, pixelOf(b));
        if (ps < pe) out.push_back({j, {ps, pe}});
    }
}

bool LayerCutter::Standing(std::uint32_t solid) const { return src_->Standing[solid] != 0; }

// Lowest layer whose cut height reaches ZMin. The division gives only an estimate (ZMin 1.0 at
// 0.25 mm layers: ceil(4 - 0.5) = 4); the loops then settle it against Z itself, so rounding
// cannot make it disagree with the ZMin test in Cut.
int LayerCutter::FirstLayer(const CutSolid& s) const {
    int k = std::max(0, int(std::ceil(s.ZMin / grid_.Layer - 0.5f)));
    while (k > 0 && Z(k - 1) >= s.ZMin) k--;
    while (Z(k) < s.ZMin) k++;
    return k;
}

// Highest layer whose cut height is still within ZMax, capped at the last layer. It is -1 when
// even layer 0 is cut above the solid, and can be less than FirstLayer for a solid that fits
// between two cuts.
int LayerCutter::LastLayer(const CutSolid& s) const {
    int k = std::max(0, int(std::floor(s.ZMax / grid_.Layer - 0.5f)));
    while (Z(k + 1) <= s.ZMax) k++;
    while (k >= 0 && Z(k) > s.ZMax) k--;
    return std::min(k, layers_ - 1);
}

// Counts the pixels of a standing solid inside the model over all the layers it crosses. Its runs
// are computed once, at its first layer, so the result holds only for solids that Standing
// accepts. Without sections, or without bands, it returns 0 and top keeps its very low start
// value.
long long LayerCutter::StandingInside(std::uint32_t solid, float& top) const {
    top = -1e30f;
    if (!sections_) return 0;
    const CutSolid& s = src_->Solids[solid];
    const int f = FirstLayer(s), l = std::min(LastLayer(s), sections_->Layers() - 1);
    std::vector<std::pair<int, Run>> runs;
    SolidRuns(s, f, runs);
    // The pixels of its runs inside one section (or band) of the sections' lattice.
    auto inside = [&](const ModelSections::Layer& sec) {
        long long n = 0;
        for (const auto& [j, run] : runs) {
            // Stored sections use the unpadded lattice, so the row loses padY_ and the section's
            // columns gain padX_ before the two are compared.
            auto [b, e] = sec.Row(j - padY_);
            for (const Run* m = b; m != e; ++m)
                n += std::max(0, std::min(run.End, m->End + padX_) - std::max(run.Start, m->Start + padX_));
        }
        return n;
    };
    long long total = 0;
    const int band = ModelSections::kBand;
    for (int bi = f / band; bi <= l / band && bi < int(sections_->bands_.size()); bi++) {
        // A band is the union of its layers: no overlap with the union means none with any layer
        // in it, and the whole band is skipped.
        if (inside(sections_->bands_[std::size_t(bi)]) == 0) continue;
        for (int k = std::max(f, bi * band); k <= std::min(l, bi * band + band - 1); k++) {
            const long long n = inside(sections_->layers_[std::size_t(k)]);
            total += n;
            if (n > 0) top = Z(k);
        }
    }
    return total;
}

// Brings the sweep up to layer k, collects the runs of model and solids per row and writes them to
// out sorted and joined. Layers may be skipped but not revisited. The inside counts keep adding up
// from call to call.
void LayerCutter::Cut(int k, LayerRuns& out) {
    const auto& solids = src_->Solids;
    const auto& order = src_->SolidOrder;
    const float z = Z(k);
    while (nextS_ < order.size() && solids[order[nextS_]].ZMin <= z) activeS_.push_back(order[nextS_++]);
    std::erase_if(activeS_, [&](std::uint32_t s) { return solids[s].ZMax < z; });
    // Only rows used by the last layer are cleared, not all H_ of them, so this has to happen
    // before touched_ is emptied.
    for (int j : touched_) rows_[j].clear(), rowRuns_[j].clear(), modelRuns_[j] = 0;
    touched_.clear();
    auto touch = [&](int j) {
        if (rows_[j].empty() && rowRuns_[j].empty()) touched_.push_back(j);
    };
    CutModel(k);
    // The model's runs of each row end here: structure runs added below are measured against them.
    for (int j : touched_) modelRuns_[j] = int(rowRuns_[j].size());
    for (std::uint32_t si : activeS_) {
        const CutSolid& s = solids[si];
        const bool standing = leaveStanding_ && src_->Standing[si];
        // The first layer is still cut, so a standing solid that begins over nothing shows up as a
        // region like any other. Above it, the caller has to account for what the solid holds up.
        if (standing && k > FirstLayer(s)) continue;
        solidRuns_.clear();
        SolidRuns(s, k, solidRuns_);
        for (const auto& [j, run] : solidRuns_) {
            touch(j);
            // Tips are not counted as inside, and standing solids are counted by StandingInside
            // over all their layers, the first included, so counting them here would double it.
            if (!s.Tip && !standing)
                for (int m = 0; m < std::min(modelRuns_[j], int(rowRuns_[j].size())); m++) {
                    // Only the leading modelRuns_[j] entries belong to the model. A structure run
                    // 4 to 10 against a model run 7 to 12 shares min(10, 12) - max(4, 7) = 3
                    // pixels.
                    const Run& r = rowRuns_[j][m];
                    const int in = std::max(0, std::min(run.End, r.End) - std::max(run.Start, r.Start));
                    inside_ += in;
                    insideOf_[si] += in;
                    if (in > 0) insideTop_[si] = z;
                }
            // Must go at the back: the counting above takes the front of the list for the model's
            // runs.
            rowRuns_[j].push_back(run);
        }
    }
    // The layer's runs: per row sorted and joined.
    out.Runs.clear();
    // Row j owns the runs from RowFirst[j] up to, but not including, RowFirst[j + 1]; the extra
    // entry closes the last row.
    out.RowFirst.assign(H_ + 1, 0);
    std::sort(touched_.begin(), touched_.end());
    {
        std::size_t ti = 0;
        for (int j = 0; j < H_; j++) {
            out.RowFirst[j] = int(out.Runs.size());
            if (ti < touched_.size() && touched_[ti] == j) {
                auto& rr = rowRuns_[j];
                std::sort(rr.begin(), rr.end(), [](const Run& a, const Run& b) { return a.Start < b.Start; });
                // Runs that only touch are joined as well, 2 to 5 and 5 to 8 becoming 2 to 8, so a
                // finished row has a gap between any two runs. LabelRegions depends on that. The
                // RowFirst comparison stops a run from joining the end of the row before.
                for (const Run& r : rr) {
                    if (!out.Runs.empty() && int(out.Runs.size()) > out.RowFirst[j] && r.Start <= out.Runs.back().End)
                        out.Runs.back().End = std::max(out.Runs.back().End, r.End);
                    else out.Runs.push_back(r);
                }
                ti++;
            }
        }
        out.RowFirst[H_] = int(out.Runs.size());
    }
}

// Cuts the model without supports, each worker taking one unbroken stretch of layers with its own
// copy of the probe, since a cutter only moves upwards. Workers write to separate layers and
// separate used entries, so they need no lock. An invalid probe leaves no layers at all.
ModelSections::ModelSections(const Mesh& model, LayerGrid grid, const WorkerSeats& seats, std::size_t maxBytes)
    : model_(model), grid_(grid) {
    LayerCutter probe(model, nullptr, grid);
    if (!probe.Valid()) return;
    const int layers = probe.Layers();
    layers_.resize(std::size_t(layers));
    // Runs of at least 100 layers side by side, each worker within its share of the bound.
    const int workers = std::clamp(std::min(seats.Count, layers / 100), 1, 16);
    const std::size_t share = maxBytes / std::size_t(workers);
    std::vector<std::size_t> used(std::size_t(workers), 0);
    RunSideBySide(seats, workers, [&](int w) {
        LayerCutter cut = probe;
        LayerRuns runs;
        for (int k = layers * w / workers; k < layers * (w + 1) / workers; k++) {
            cut.Cut(k, runs);
            Layer& l = layers_[std::size_t(k)];
            // Empty rows at both ends are trimmed off. A layer with nothing lit ends with r0 equal
            // to r1 and stores a single RowFirst entry, yet still counts as kept.
            int r0 = 0, r1 = cut.Height();
            while (r0 < r1 && runs.RowFirst[r0] == runs.RowFirst[r0 + 1]) r0++;
            while (r1 > r0 && runs.RowFirst[r1 - 1] == runs.RowFirst[r1]) r1--;
            const std::size_t bytes = sizeof(int) * std::size_t(r1 - r0 + 1) + sizeof(Run) * runs.Runs.size();
            if (used[std::size_t(w)] + bytes > share) break;  // the rest are cut where they are read
            used[std::size_t(w)] += bytes;
            l.Row0 = r0;
            l.RowFirst.assign(runs.RowFirst.begin() + r0, runs.RowFirst.begin() + r1 + 1);
            // Rebased so that the stored offsets index the layer's own Runs, starting at 0.
            for (int& f : l.RowFirst) f -= runs.RowFirst[r0];
            l.Runs.assign(runs.Runs.begin() + runs.RowFirst[r0], runs.Runs.begin() + runs.RowFirst[r1]);
            l.Kept = true;
        }
    });
    for (std::size_t b : used) bytes_ += b;
    // Bands are built only from a full set of layers; a union with a layer left out could hide an
    // overlap from StandingInside.
    if (!KeepsAll()) return;
    // Each band's union, row by row.
    bands_.resize(std::size_t((layers + kBand - 1) / kBand));
    std::vector<Run> row;
    for (std::size_t bi = 0; bi < bands_.size(); bi++) {
        const int k0 = int(bi) * kBand, k1 = std::min(layers, k0 + kBand);
        int r0 = 1 << 30, r1 = -1;
        for (int k = k0; k < k1; k++) {
            const Layer& l = layers_[std::size_t(k)];
            // Fewer than two entries means no rows, so an empty layer does not stretch the band's
            // row range.
            if (l.RowFirst.size() < 2) continue;
            r0 = std::min(r0, l.Row0), r1 = std::max(r1, l.Row0 + int(l.RowFirst.size()) - 2);
        }
        Layer& band = bands_[bi];
        band.Kept = true;
        if (r1 < r0) continue;
        band.Row0 = r0;
        band.RowFirst.assign(1, 0);
        for (int j = r0; j <= r1; j++) {
            row.clear();
            for (int k = k0; k < k1; k++) {
                auto [b, e] = layers_[std::size_t(k)].Row(j);
                row.insert(row.end(), b, e);
            }
            std::sort(row.begin(), row.end(), [](const Run& a, const Run& b) { return a.Start < b.Start; });
            // Where this row begins in the band, so that joining never reaches back into the row
            // before.
            const std::size_t first = band.Runs.size();
            for (const Run& r : row) {
                if (band.Runs.size() > first && r.Start <= band.Runs.back().End)
                    band.Runs.back().End = std::max(band.Runs.back().End, r.End);
                else band.Runs.push_back(r);
            }
            band.RowFirst.push_back(int(band.Runs.size()));
        }
        bytes_ += sizeof(int) * band.RowFirst.size() + sizeof(Run) * band.Runs.size();
    }
}

// False when there are no layers at all, so an invalid model does not pass for a complete set.
bool ModelSections::KeepsAll() const {
    if (layers_.empty()) return false;
    for (const Layer& l : layers_)
        if (!l.Kept) return false;
    return true;
}

// Shortens the path while walking it, pointing each visited run at its grandparent; parent
// therefore changes even on a lookup.
int RootOf(std::vector<int>& parent, int i) {
    while (parent[i] != i) i = parent[i] = parent[parent[i]];
    return i;
}

// Joins runs of adjacent rows into regions with a union-find over run indices; runs with the same
// RootOf belong together. Any earlier content of parent is discarded.
void LabelRegions(const LayerRuns& cur, int H, std::vector<int>& parent) {
    const int n = int(cur.Runs.size());
    parent.resize(n);
    std::iota(parent.begin(), parent.end(), 0);
    for (int j = 1; j < H; j++) {
        int a = cur.RowFirst[j - 1], ae = cur.RowFirst[j], b = cur.RowFirst[j], be = cur.RowFirst[j + 1];
        while (a < ae && b < be) {
            const Run& ra = cur.Runs[a];
            const Run& rb = cur.Runs[b];
            // Ends count as touching, so pixels that meet only at a corner are connected: 2 to 5
            // and 5 to 8 join through pixels 4 and 5.
            if (ra.Start <= rb.End && rb.Start <= ra.End) {
                int fa = RootOf(parent, a), fb = RootOf(parent, b);
                if (fa != fb) parent[fa] = fb;
            }
            // The run that ends first cannot reach the next run of the other row, because runs
            // within a row are separated by a gap; one pass over both rows is enough.
            if (ra.End < rb.End) a++;
            else b++;
        }
    }
}

// Needs parent as LabelRegions left it for cur, and both layers on the same lattice. The flag is
// set at a region's root only, so it must be read there; other runs stay 0 even in a held region.
std::vector<char> HeldFromBelow(const LayerRuns& cur, const LayerRuns& below, int H, std::vector<int>& parent) {
    std::vector<char> held(cur.Runs.size(), 0);
    for (int j = 0; j < H; j++) {
        int a = cur.RowFirst[j], ae = cur.RowFirst[j + 1];
        int b = below.RowFirst[j], be = below.RowFirst[j + 1];
        while (a < ae && b < be) {
            const Run& ra = cur.Runs[a];
            const Run& rb = below.Runs[b];
            // Stricter than in LabelRegions: a pixel must lie directly over a lit one, so 5 to 8
            // above 2 to 5 is not held.
            if (ra.Start < rb.End && rb.Start < ra.End) held[RootOf(parent, a)] = 1;
            if (ra.End < rb.End) a++;
            else b++;
        }
    }
    return held;
}

}  // namespace stiltwork::supports
