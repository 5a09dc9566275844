#include "supports/layer_check.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numeric>
#include <optional>

namespace stiltwork::supports {

namespace {

// Vertices by height and the triangles at each vertex, shared by every run of layers.
struct Corners {
    std::vector<std::uint32_t> Verts, First, Tris;
    explicit Corners(const Mesh& model) : Verts(model.V.size()), First(model.V.size() + 1, 0), Tris(model.T.size()) {
        std::iota(Verts.begin(), Verts.end(), 0u);
        std::sort(Verts.begin(), Verts.end(),
                  [&](std::uint32_t a, std::uint32_t b) { return model.V[a].Z < model.V[b].Z; });
        for (std::uint32_t v : model.T) First[v + 1]++;
        for (std::size_t i = 1; i < First.size(); i++) First[i] += First[i - 1];
        std::vector<std::uint32_t> fill(First.begin(), First.end() - 1);
        for (std::size_t i = 0; i < model.T.size(); i++) Tris[fill[model.T[i]]++] = std::uint32_t(i / 3);
    }
};

// The standing solids a cutter leaves out after their first layer, each with its runs (the same
// in every layer it crosses), found by the cells of a coarse grid over the check's pixels.
class StandingSolids {
  public:
    explicit StandingSolids(const LayerCutter& cut) {
        const auto& solids = cut.Solids();
        for (std::uint32_t i = 0; i < solids.size(); i++) {
            if (!cut.Standing(i)) continue;
            Solid s;
            s.Index = i, s.First = cut.FirstLayer(solids[i]), s.Last = cut.LastLayer(solids[i]);
            if (s.Last < s.First) continue;
            cut.SolidRuns(solids[i], s.First, s.Runs);
            if (s.Runs.empty()) continue;
            list_.push_back(std::move(s));
        }
        cols_ = cut.Width() / kCell + 1, rows_ = cut.Height() / kCell + 1;
        cells_.assign(std::size_t(cols_) * rows_, {});
        for (std::uint32_t n = 0; n < list_.size(); n++) {
            int j0 = 1 << 30, j1 = -1, i0 = 1 << 30, i1 = -1;
            for (const auto& [j, r] : list_[n].Runs)
                j0 = std::min(j0, j), j1 = std::max(j1, j), i0 = std::min(i0, r.Start), i1 = std::max(i1, r.End);
            for (int cj = j0 / kCell; cj <= j1 / kCell; cj++)
                for (int ci = i0 / kCell; ci <= std::min(cols_ - 1, i1 / kCell); ci++)
                    cells_[std::size_t(cj) * cols_ + ci].push_back(n);
        }
    }
    bool Empty() const { return list_.empty(); }
    const auto& List() const { return list_; }

    // Whether the region of layer k made of runs (rows and pixels) stands on a standing solid:
    // it overlaps one lit in layer k - 1, or touches one in layer k that was lit in k - 1 too.
    bool Holds(const std::vector<std::pair<int, Run>>& runs, int k, std::vector<std::uint32_t>& seen) const {
        if (list_.empty() || runs.empty()) return false;
        int j0 = 1 << 30, j1 = -1, i0 = 1 << 30, i1 = -1;
        for (const auto& [j, r] : runs)
            j0 = std::min(j0, j - 1), j1 = std::max(j1, j + 1), i0 = std::min(i0, r.Start - 1),
            i1 = std::max(i1, r.End);
        seen.clear();
        for (int cj = std::max(0, j0 / kCell); cj <= std::min(rows_ - 1, j1 / kCell); cj++)
            for (int ci = std::max(0, i0 / kCell); ci <= std::min(cols_ - 1, i1 / kCell); ci++)
                for (std::uint32_t n : cells_[std::size_t(cj) * cols_ + ci]) seen.push_back(n);
        std::sort(seen.begin(), seen.end());
        seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
        for (std::uint32_t n : seen) {
            const Solid& s = list_[n];
            if (!(s.First <= k - 1 && k - 1 <= s.Last)) continue;
            const bool alsoHere = k <= s.Last;
            for (const auto& [j, r] : runs)
                for (const auto& [sj, sr] : s.Runs) {
                    if (sj == j && r.Start < sr.End && sr.Start < r.End) return true;
                    if (alsoHere && std::abs(sj - j) <= 1 && r.Start <= sr.End && sr.Start <= r.End) return true;
                }
        }
        return false;
    }

    struct Solid {
        std::uint32_t Index = 0;
        int First = 0, Last = -1;
        std::vector<std::pair<int, Run>> Runs;
    };

  private:
    static constexpr int kCell = 32;
    std::vector<Solid> list_;
    int cols_ = 0, rows_ = 0;
    std::vector<std::vector<std::uint32_t>> cells_;
};

// A worker of the check: its cutter (layers upwards), the last layer it checked and that
// layer's runs, and what it found inside the model so far.
struct Checker {
    LayerCutter Cut;
    int Last = -2;
    LayerRuns Below;
    long long Inside = 0;
    std::vector<LayerCutter::SolidInside> BySolid;
};

// Layers a worker checks at a time: unless it checked the layer below them last, it cuts that
// one once more (and does not count it).
constexpr int kChunk = 16;

// Layers from..to-1 (each against the one below it). standing, when given, holds what the
// cutter leaves out.
std::vector<MidAirRegion> CheckLayers(const Mesh& model, Checker& me, LayerGrid grid, const Corners& corners, int from,
                                      int to, const StandingSolids* standing);

}  // namespace

std::vector<MidAirRegion> FindMidAir(const Mesh& model, const TreeBuild& build, LayerGrid grid,
                                     const WorkerSeats& seats, double* insideMM3, std::vector<InsideElement>* insideBy,
                                     const ModelSections* sections) {
    LayerCutter probe(model, &build, grid, sections);
    if (!probe.Valid()) return {};
    const Corners corners(model);
    const int layers = probe.Layers();
    // With every layer of the model's section at hand, the pillars that stand alike in every
    // layer they cross are not cut again layer after layer: a region that meets one stands on
    // it, and their pixels inside the model are counted from the sections, band by band.
    std::optional<StandingSolids> standing;
    if (sections && sections->KeepsAll() && sections->Serves(model, grid)) {
        probe.LeaveStanding(true);
        standing.emplace(probe);
    }
    // Chunks of layers taken in turn by up to one worker per 32 layers: the layers of a model
    // differ widely in what they hold (the pillars crowd the lower ones), so equal stretches would
    // leave the first worker with most of the work.
    const int workers = std::clamp(std::min(seats.Count, layers / 32), 1, 16);
    const int chunks = (layers + kChunk - 1) / kChunk;
    std::vector<std::vector<MidAirRegion>> parts(static_cast<std::size_t>(chunks));
    std::vector<Checker> checkers(std::size_t(workers), Checker{probe});
    std::atomic<int> next{0};
    RunSideBySide(seats, workers, [&](int w) {
        Checker& me = checkers[std::size_t(w)];
        for (int c; (c = next.fetch_add(1)) < chunks;)
            parts[std::size_t(c)] = CheckLayers(model, me, grid, corners, c * kChunk,
                                                std::min(layers, (c + 1) * kChunk), standing ? &*standing : nullptr);
        me.Inside += me.Cut.InsidePixels();
        const auto last = me.Cut.InsideBySolid();
        me.BySolid.insert(me.BySolid.end(), last.begin(), last.end());
        if (!standing) return;
        const auto& list = standing->List();
        for (std::size_t n = list.size() * std::size_t(w) / std::size_t(workers);
             n < list.size() * std::size_t(w + 1) / std::size_t(workers); n++) {
            float top = 0;
            const long long in = probe.StandingInside(list[n].Index, top);
            if (in <= 0) continue;
            const CutSolid& c = probe.Solids()[list[n].Index];
            me.Inside += in;
            me.BySolid.push_back({c.Of, c.Index, in, top});
        }
    });
    std::vector<MidAirRegion> out;
    for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    if (insideMM3) {
        long long pixels = 0;
        for (const Checker& c : checkers) pixels += c.Inside;
        *insideMM3 = double(pixels) * grid.Pixel * grid.Pixel * grid.Layer;
    }
    if (insideBy) {
        // One element may enter the model in several runs of layers: summed by kind and index.
        std::vector<LayerCutter::SolidInside> all;
        for (const Checker& c : checkers) all.insert(all.end(), c.BySolid.begin(), c.BySolid.end());
        std::sort(all.begin(), all.end(),
                  [](const auto& a, const auto& b) { return std::pair(a.Of, a.Index) < std::pair(b.Of, b.Index); });
        insideBy->clear();
        const double voxel = double(grid.Pixel) * grid.Pixel * grid.Layer;
        for (const auto& e : all) {
            if (!insideBy->empty() && insideBy->back().Of == e.Of && insideBy->back().Index == e.Index) {
                insideBy->back().MM3 += double(e.Pixels) * voxel;
                insideBy->back().Top = std::max(insideBy->back().Top, e.Top);
            } else {
                insideBy->push_back({e.Of, e.Index, double(e.Pixels) * voxel, e.Top});
            }
        }
    }
    return out;
}

namespace {

std::vector<MidAirRegion> CheckLayers(const Mesh& model, Checker& me, LayerGrid grid, const Corners& corners, int from,
                                      int to, const StandingSolids* standing) {
    std::vector<MidAirRegion> out;
    std::vector<std::pair<int, Run>> regionRuns;
    std::vector<std::uint32_t> seen;
    LayerCutter& cut = me.Cut;
    const int H = cut.Height();
    const float px = grid.Pixel;
    const auto& verts = corners.Verts;
    const auto& cornerFirst = corners.First;
    const auto& cornerTris = corners.Tris;

    LayerRuns& below = me.Below;
    LayerRuns cur;
    std::vector<int> parent, rowOf;
    if (from > 0 && me.Last != from - 1) {
        // What was counted so far is kept aside: that layer is the count of whoever checks it.
        me.Inside += cut.InsidePixels();
        const auto counted = cut.InsideBySolid();
        me.BySolid.insert(me.BySolid.end(), counted.begin(), counted.end());
        cut.Cut(from - 1, below);
        cut.ForgetInside();
    }
    for (int k = from; k < to; k++) {
        const float z = cut.Z(k);
        cut.Cut(k, cur);
        LabelRegions(cur, H, parent);
        const int n = int(cur.Runs.size());
        std::vector<int> roots;
        if (k > 0) {
            // A region is held when one of its pixels is lit in the layer below.
            auto held = HeldFromBelow(cur, below, H, parent);
            for (int i = 0; i < n; i++)
                if (RootOf(parent, i) == i && !held[i]) roots.push_back(i);
        }
        if (!roots.empty()) {
            rowOf.resize(n);
            for (int j = 0; j < H; j++)
                for (int i = cur.RowFirst[j]; i < cur.RowFirst[j + 1]; i++) rowOf[i] = j;
        }
        if (!roots.empty() && standing && !standing->Empty()) {
            // Left out of the cut, a standing solid still holds what meets it: each candidate's
            // runs gathered in one pass, in order of its root.
            std::vector<int> slot(n, -1);
            for (std::size_t r = 0; r < roots.size(); r++) slot[roots[r]] = int(r);
            std::vector<std::pair<int, int>> byRoot;  // (candidate, run)
            for (int i = 0; i < n; i++)
                if (int r = slot[RootOf(parent, i)]; r >= 0) byRoot.push_back({r, i});
            std::stable_sort(byRoot.begin(), byRoot.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; });
            std::vector<char> drop(roots.size(), 0);
            for (std::size_t a = 0; a < byRoot.size();) {
                std::size_t b = a;
                regionRuns.clear();
                for (; b < byRoot.size() && byRoot[b].first == byRoot[a].first; b++)
                    regionRuns.push_back({rowOf[byRoot[b].second], cur.Runs[byRoot[b].second]});
                drop[std::size_t(byRoot[a].first)] = standing->Holds(regionRuns, k, seen);
                a = b;
            }
            std::size_t kept = 0;
            for (std::size_t r = 0; r < roots.size(); r++)
                if (!drop[r]) roots[kept++] = roots[r];
            roots.resize(kept);
        }
        if (!roots.empty()) {
            // Each region in mid-air: its pixels' centre and area, and the model's lowest vertex
            // among the corners that lie within one pixel of it, from two layers down (a start
            // between pixel centres shows a layer late).
            // Every region in mid-air at once: its runs' sums, then each corner of the window
            // is given to the region within one pixel of it, lowest corner first.
            std::vector<int> slot(n, -1);
            std::vector<MidAirRegion> regs(roots.size());
            std::vector<double> sx(roots.size(), 0), sy(roots.size(), 0), cnt(roots.size(), 0);
            std::vector<std::uint32_t> lowestId(roots.size(), 0);
            for (std::size_t r = 0; r < roots.size(); r++) slot[roots[r]] = int(r);
            for (int i = 0; i < n; i++) {
                int r = slot[RootOf(parent, i)];
                if (r < 0) continue;
                const Run& run = cur.Runs[i];
                double len = run.End - run.Start;
                sx[r] += len * (cut.ColumnX(run.Start) + (len - 1) * 0.5 * px);
                sy[r] += len * cut.RowY(rowOf[i]);
                cnt[r] += len;
            }
            std::size_t left = roots.size();
            const float zLow = z - 2.5f * grid.Layer;
            auto vb = std::lower_bound(verts.begin(), verts.end(), zLow,
                                       [&](std::uint32_t v, float zz) { return model.V[v].Z < zz; });
            for (auto it = vb; left > 0 && it != verts.end() && model.V[*it].Z <= z; ++it) {
                const Vertex& v = model.V[*it];
                int pj = cut.Row(v.Y), pi = cut.Column(v.X);
                for (int j = std::max(0, pj - 1); j <= std::min(H - 1, pj + 1); j++)
                    for (int i = cur.RowFirst[j]; i < cur.RowFirst[j + 1]; i++) {
                        if (!(cur.Runs[i].Start - 1 <= pi && pi <= cur.Runs[i].End)) continue;
                        int r = slot[RootOf(parent, i)];
                        if (r < 0 || regs[r].OnModel) continue;
                        regs[r].OnModel = true;
                        regs[r].Lowest = v;
                        lowestId[r] = *it;
                        left--;
                    }
            }
            for (std::size_t r = 0; r < roots.size(); r++) {
                MidAirRegion& reg = regs[r];
                reg.Layer = k;
                reg.Z = z;
                reg.Centre = {float(sx[r] / cnt[r]), float(sy[r] / cnt[r]), z};
                reg.Area = float(cnt[r] * px * px);
                if (reg.OnModel) {
                    // The normal there: the area-weighted normal of the triangles at that corner.
                    Vertex sum;
                    for (std::uint32_t i = cornerFirst[lowestId[r]]; i < cornerFirst[lowestId[r] + 1]; i++) {
                        auto [a, b, c] = model.Tri(cornerTris[i]);
                        sum.AddInPlace(b.Sub(a).Cross(c.Sub(a)));
                    }
                    float len = sum.Length();
                    reg.Normal = len > 0 ? sum.MulScalar(1 / len) : Vertex{0, 0, -1};
                }
                // Specks of a few pixels where the supports' round solids meet are the check's
                // own rounding, not structure in mid-air.
                if (!reg.OnModel && cnt[r] < 4) continue;
                out.push_back(reg);
            }
        }
        std::swap(below, cur);
    }
    me.Last = to - 1;
    return out;
}

}  // namespace

}  // namespace stiltwork::supports
