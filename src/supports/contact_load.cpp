#include "supports/contact_load.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace stiltwork::supports {

namespace {

// What the walk needs of one layer, found from that layer and the one below it alone: its
// regions (in the order of their roots), the pixels of each, the regions of the layer below
// each one overlaps, and the tips that would join a region here.
struct LayerRegions {
    std::vector<long long> Pixels;  // per region
    std::vector<int> BelowFirst;    // regions + 1 entries: region r meets Below[BelowFirst[r]..BelowFirst[r + 1])
    std::vector<int> Below;         // regions below, each region's in the order the rows meet them, once each
    std::vector<std::pair<int, int>> Hits;  // (region, tip), by region
};

// The region of every run: roots numbered in the order of their runs.
void NumberRegions(const LayerRuns& layer, int rows, std::vector<int>& parent, std::vector<int>& region, int& count) {
    LabelRegions(layer, rows, parent);
    const int n = int(layer.Runs.size());
    region.resize(std::size_t(n));
    count = 0;
    for (int i = 0; i < n; i++)
        if (parent[std::size_t(i)] == i) region[std::size_t(i)] = count++;
    for (int i = 0; i < n; i++) region[std::size_t(i)] = region[std::size_t(RootOf(parent, i))];
}

// A tip joins the region of the first run within two pixels of it, rows upwards; -1 for none.
int TipRegion(const LayerCutter& cut, const LayerRuns& layer, const std::vector<int>& region, const Vertex& p) {
    const int H = cut.Height();
    const int pj = cut.Row(p.Y), pi = cut.Column(p.X);
    for (int j = std::max(0, pj - 2); j <= std::min(H - 1, pj + 2); j++)
        for (int i = layer.RowFirst[j]; i < layer.RowFirst[j + 1]; i++)
            if (layer.Runs[i].Start - 2 <= pi && pi < layer.Runs[i].End + 2) return region[std::size_t(i)];
    return -1;
}

// The tips by the first layer cut at or above them; a tip is looked for from that layer up to
// kTipReach layers above it (past that it touches nothing new).
constexpr int kTipReach = 4;

struct TipsByLayer {
    std::vector<Vertex> Pos;
    std::vector<std::pair<int, int>> Order;  // (layer, tip), ascending
};

// What a worker reuses from layer to layer to gather the overlaps.
struct WalkScratch {
    std::vector<std::pair<int, int>> Pairs;  // (region, region below), as the rows meet them
    std::vector<int> Fill, Gathered, Seen;
};

// One layer's regions, its overlaps with the layer below (belowRegion numbers that layer's
// runs; below is null for the first layer) and the tips that reach it.
void WalkLayer(const LayerCutter& cut, const TipsByLayer& tips, int k, const LayerRuns& cur,
               const std::vector<int>& region, int regions, const LayerRuns* below, const std::vector<int>& belowRegion,
               int belowRegions, WalkScratch& scratch, LayerRegions& out) {
    const int H = cut.Height();
    out.Pixels.assign(std::size_t(regions), 0);
    for (std::size_t i = 0; i < cur.Runs.size(); i++)
        out.Pixels[std::size_t(region[i])] += cur.Runs[i].End - cur.Runs[i].Start;
    // Every overlap of a run with a run below, rows upwards (the same pair again at once left
    // out), then gathered by region.
    auto& pairs = scratch.Pairs;
    pairs.clear();
    if (below)
        for (int j = 0; j < H; j++) {
            int a = cur.RowFirst[j], ae = cur.RowFirst[j + 1];
            int b = below->RowFirst[j], be = below->RowFirst[j + 1];
            while (a < ae && b < be) {
                const Run& ra = cur.Runs[a];
                const Run& rb = below->Runs[b];
                if (ra.Start < rb.End && rb.Start < ra.End) {
                    const std::pair p(region[std::size_t(a)], belowRegion[std::size_t(b)]);
                    if (pairs.empty() || pairs.back() != p) pairs.push_back(p);
                }
                if (ra.End < rb.End) a++;
                else b++;
            }
        }
    out.BelowFirst.assign(std::size_t(regions) + 1, 0);
    for (const auto& [r, q] : pairs) out.BelowFirst[std::size_t(r) + 1]++;
    for (int r = 0; r < regions; r++) out.BelowFirst[std::size_t(r) + 1] += out.BelowFirst[std::size_t(r)];
    auto& gathered = scratch.Gathered;
    gathered.resize(pairs.size());
    scratch.Fill.assign(out.BelowFirst.begin(), out.BelowFirst.end() - 1);
    for (const auto& [r, q] : pairs) gathered[std::size_t(scratch.Fill[std::size_t(r)]++)] = q;
    // Each region below once per region, where the rows first meet it.
    auto& seen = scratch.Seen;
    seen.assign(std::size_t(belowRegions), -1);
    out.Below.clear();
    for (int r = 0; r < regions; r++) {
        const int b = out.BelowFirst[std::size_t(r)], e = out.BelowFirst[std::size_t(r) + 1];
        out.BelowFirst[std::size_t(r)] = int(out.Below.size());
        for (int i = b; i < e; i++) {
            const int q = gathered[std::size_t(i)];
            if (seen[std::size_t(q)] == r) continue;
            seen[std::size_t(q)] = r;
            out.Below.push_back(q);
        }
    }
    out.BelowFirst[std::size_t(regions)] = int(out.Below.size());
    // The tips looked for in this layer.
    out.Hits.clear();
    auto t = std::lower_bound(tips.Order.begin(), tips.Order.end(), std::pair(k - kTipReach, -1));
    for (; t != tips.Order.end() && t->first <= k; ++t)
        if (int r = TipRegion(cut, cur, region, tips.Pos[std::size_t(t->second)]); r >= 0)
            out.Hits.push_back({r, t->second});
    std::sort(out.Hits.begin(), out.Hits.end());
}

// Spots on a lattice of a quarter of the limit's side within region r of layer k, farthest
// from the region's tips first, each pick keeping the next ones away from it: at most need of
// them, none within half the side of a tip or of another spot.
std::vector<Vertex> Spots(const LayerCutter& cut, const LayerRuns& cur, const std::vector<int>& region, int r, int k,
                          const int* regionTips, const int* regionTipsEnd, const std::vector<Vertex>& tips, float limit,
                          int need) {
    const float side = std::sqrt(limit);
    const int step = std::max(1, int(side / (4 * cut.Grid().Pixel)));
    std::vector<std::pair<float, Vertex>> cand;
    for (int j = 0; j < cut.Height(); j += step) {
        float y = cut.RowY(j);
        for (int i = cur.RowFirst[j]; i < cur.RowFirst[j + 1]; i++) {
            if (region[std::size_t(i)] != r) continue;
            for (int c = cur.Runs[i].Start - cur.Runs[i].Start % step; c < cur.Runs[i].End; c += step) {
                if (c < cur.Runs[i].Start) continue;
                Vertex s{cut.ColumnX(c), y, cut.Z(k)};
                float d = 1e30f;
                for (const int* t = regionTips; t != regionTipsEnd; ++t)
                    d = std::min(d, std::hypot(tips[std::size_t(*t)].X - s.X, tips[std::size_t(*t)].Y - s.Y));
                if (d > side / 2) cand.push_back({d, s});
            }
        }
    }
    std::vector<Vertex> out;
    for (int n = 0; n < need && !cand.empty(); n++) {
        auto best =
            std::max_element(cand.begin(), cand.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        if (best->first <= side / 2) break;
        Vertex pick = best->second;
        out.push_back(pick);
        for (auto& c : cand) c.first = std::min(c.first, std::hypot(c.second.X - pick.X, c.second.Y - pick.Y));
    }
    return out;
}

// The regions of one layer as the walk follows them upwards, flat by region: each one's oldest
// start and the tips that touch it (Tips[TipFirst[r]..TipFirst[r + 1]]).
struct Lineages {
    std::vector<int> StartLayer, StartId;
    std::vector<float> StartZ;
    std::vector<int> TipFirst, Tips;
    void Clear() {
        StartLayer.clear(), StartId.clear(), StartZ.clear(), Tips.clear();
        TipFirst.assign(1, 0);
    }
};

// The lineage of the regions followed layer by layer, upwards, from what each layer holds on its
// own: starts, the tips each region has gathered while young, and the worst load of each start.
class Follower {
  public:
    Follower(const LayerCutter& fresh, const std::vector<Vertex>& tips, float limit, int young)
        : fresh_(fresh), spotCut_(fresh), tips_(tips), limit_(limit), young_(young), joined_(tips.size(), 0) {
        below_.Clear();
    }

    void Layer(int k, const LayerRegions& l, float& worst) {
        const int regions = int(l.Pixels.size());
        const float px = fresh_.Grid().Pixel;
        cur_.Clear();
        std::size_t hit = 0;
        for (int r = 0; r < regions; r++) {
            const std::size_t first = cur_.Tips.size();
            int startLayer, startId;
            float startZ;
            if (l.BelowFirst[std::size_t(r)] == l.BelowFirst[std::size_t(r) + 1]) {
                startLayer = k, startZ = fresh_.Z(k), startId = int(overOfStart_.size());  // a new start
                overOfStart_.push_back(-1);
            } else {
                // A region is as young as its oldest part: a start that grows into a body held
                // from further down hangs from that body.
                startLayer = k + 1, startZ = 0, startId = 0;
                for (int i = l.BelowFirst[std::size_t(r)]; i < l.BelowFirst[std::size_t(r) + 1]; i++) {
                    const std::size_t q = std::size_t(l.Below[std::size_t(i)]);
                    cur_.Tips.insert(cur_.Tips.end(), below_.Tips.begin() + below_.TipFirst[q],
                                     below_.Tips.begin() + below_.TipFirst[q + 1]);
                    if (below_.StartLayer[q] < startLayer)
                        startLayer = below_.StartLayer[q], startZ = below_.StartZ[q], startId = below_.StartId[q];
                }
                std::sort(cur_.Tips.begin() + std::ptrdiff_t(first), cur_.Tips.end());
                cur_.Tips.erase(std::unique(cur_.Tips.begin() + std::ptrdiff_t(first), cur_.Tips.end()),
                                cur_.Tips.end());
            }
            // Tips reaching this layer join the region within two pixels of them, once.
            for (; hit < l.Hits.size() && l.Hits[hit].first == r; hit++)
                if (const int t = l.Hits[hit].second; !joined_[std::size_t(t)])
                    joined_[std::size_t(t)] = 1, cur_.Tips.push_back(t);
            const int contacts = int(cur_.Tips.size() - first);
            cur_.StartLayer.push_back(startLayer), cur_.StartId.push_back(startId), cur_.StartZ.push_back(startZ);
            if (k - startLayer > young_) {
                cur_.Tips.resize(first);  // no longer young: its tips are not counted again
                cur_.TipFirst.push_back(int(first));
                continue;
            }
            cur_.TipFirst.push_back(int(cur_.Tips.size()));
            // A young region with a tip: the area each tip carries.
            if (contacts == 0) continue;
            const float a = float(double(l.Pixels[std::size_t(r)]) * px * px);
            const float per = a / float(contacts);
            worst = std::max(worst, per);
            if (per <= limit_) continue;
            int& slot = overOfStart_[std::size_t(startId)];
            if (slot < 0) slot = int(over_.size()), over_.push_back({startId, {}});
            OverloadedStart& o = over_[std::size_t(slot)].second;
            if (o.Contacts > 0 && o.Area / float(o.Contacts) >= per) continue;
            o.Layer = k, o.StartZ = startZ, o.Area = a, o.Contacts = contacts;
            if (spotLayer_ != k) {
                spotCut_.Cut(k, spotRuns_);
                int n = 0;
                NumberRegions(spotRuns_, fresh_.Height(), spotParent_, spotRegion_, n);
                spotLayer_ = k;
            }
            o.Spots = Spots(fresh_, spotRuns_, spotRegion_, r, k, cur_.Tips.data() + first,
                            cur_.Tips.data() + cur_.Tips.size(), tips_, limit_, int(std::ceil(a / limit_)) - contacts);
        }
        std::swap(below_, cur_);
    }

    // The overloaded starts in the order they started.
    std::vector<OverloadedStart> Over() {
        std::sort(over_.begin(), over_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<OverloadedStart> out;
        for (auto& [start, o] : over_) out.push_back(std::move(o));
        return out;
    }

  private:
    const LayerCutter& fresh_;
    // The layer whose spots are asked for, cut again (layers upwards).
    LayerCutter spotCut_;
    int spotLayer_ = -1;
    LayerRuns spotRuns_;
    std::vector<int> spotParent_, spotRegion_;
    const std::vector<Vertex>& tips_;
    const float limit_;
    const int young_;
    std::vector<char> joined_;
    Lineages below_, cur_;
    std::vector<int> overOfStart_;  // by start, its place in over_ or -1
    std::vector<std::pair<int, OverloadedStart>> over_;
};

// A worker of the walk: its cutter (layers upwards) and the last layer it walked, whose runs
// and regions it holds in Below.
struct Walker {
    LayerCutter Cut;
    int Last = -2;
    LayerRuns Cur, Below;
    std::vector<int> Parent, Region, BelowRegion;
    WalkScratch Scratch;
    int Regions = 0, BelowRegions = 0;
};

// Layers a worker takes at a time: unless it walked the layer below them last, it cuts that one
// once more.
constexpr int kChunk = 16;

}  // namespace

ContactLoad ContactLoads(const Mesh& model, const TreeBuild& build, LayerGrid grid, float limit, float depth,
                         const WorkerSeats& seats, const ModelSections* sections) {
    ContactLoad out;
    const LayerCutter fresh(model, nullptr, grid, sections);
    if (!fresh.Valid() || !(limit > 0)) return out;
    const int layers = fresh.Layers();
    const int H = fresh.Height();
    const int young = std::max(1, int(std::lround(depth / grid.Layer)));

    TipsByLayer tips;
    for (const Head& h : build.Heads)
        if (h.IsValid()) tips.Pos.push_back(h.Pos);
    for (std::size_t i = 0; i < tips.Pos.size(); i++)
        tips.Order.push_back({std::max(0, int(std::ceil(tips.Pos[i].Z / grid.Layer - 0.5f))), int(i)});
    std::sort(tips.Order.begin(), tips.Order.end());

    // What each layer holds on its own is found side by side, for a batch of layers at a time:
    // the workers (one per 32 layers at most) take chunks of the batch in turn, each with a
    // cutter of its own, so that layers that hold much (the model's widest sections) are shared
    // out too. Only the batch's regions are kept (a few numbers a region, no pixels), so memory
    // stays that of a batch whatever the model's height; the lineage is then followed through
    // the batch in order, over flat arrays by region.
    const int workers = std::clamp(std::min(seats.Count, layers / 32), 1, 16);
    const int batch = workers * 64;
    std::vector<LayerRegions> walked(std::size_t(std::min(batch, layers)));
    std::vector<Walker> walkers(std::size_t(workers), Walker{fresh});
    auto walkBatch = [&](int from, int to) {
        std::atomic<int> next{from};
        RunSideBySide(seats, workers, [&](int w) {
            Walker& me = walkers[std::size_t(w)];
            for (int a; (a = next.fetch_add(kChunk)) < to;) {
                const int b = std::min(to, a + kChunk);
                if (a > 0 && me.Last != a - 1) {
                    me.Cut.Cut(a - 1, me.Below);
                    NumberRegions(me.Below, H, me.Parent, me.BelowRegion, me.BelowRegions);
                }
                for (int k = a; k < b; k++) {
                    me.Cut.Cut(k, me.Cur);
                    NumberRegions(me.Cur, H, me.Parent, me.Region, me.Regions);
                    WalkLayer(me.Cut, tips, k, me.Cur, me.Region, me.Regions, k > 0 ? &me.Below : nullptr,
                              me.BelowRegion, me.BelowRegions, me.Scratch, walked[std::size_t(k - from)]);
                    std::swap(me.Cur, me.Below);
                    std::swap(me.Region, me.BelowRegion);
                    me.BelowRegions = me.Regions;
                }
                me.Last = b - 1;
            }
        });
    };

    Follower follow(fresh, tips.Pos, limit, young);
    for (int from = 0; from < layers; from += batch) {
        const int to = std::min(layers, from + batch);
        walkBatch(from, to);
        for (int k = from; k < to; k++) follow.Layer(k, walked[std::size_t(k - from)], out.Worst);
    }
    out.Over = follow.Over();
    return out;
}

}  // namespace stiltwork::supports
