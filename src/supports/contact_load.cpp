#include "supports/contact_load.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>

namespace stiltwork::supports {

namespace {

// A region of one layer as the check follows it upwards.
struct Lineage {
    int Contacts = 0;
    int StartLayer = 0;  // of its oldest start
    int StartId = 0;
    float StartZ = 0;
    std::vector<int> Tips;  // heads that touch it, by index in the tip list
};

// Spots on a lattice of a quarter of the limit's side within region root of layer k, farthest
// from the region's tips first, each pick keeping the next ones away from it: at most need of
// them, none within half the side of a tip or of another spot.
std::vector<Vertex> Spots(const LayerCutter& cut, const LayerRuns& cur, std::vector<int>& parent, int root, int k,
                          const std::vector<int>& regionTips, const std::vector<Vertex>& tips, float limit, int need) {
    const float side = std::sqrt(limit);
    const int step = std::max(1, int(side / (4 * cut.Grid().Pixel)));
    std::vector<std::pair<float, Vertex>> cand;
    for (int j = 0; j < cut.Height(); j += step) {
        float y = cut.RowY(j);
        for (int i = cur.RowFirst[j]; i < cur.RowFirst[j + 1]; i++) {
            if (RootOf(parent, i) != root) continue;
            for (int c = cur.Runs[i].Start - cur.Runs[i].Start % step; c < cur.Runs[i].End; c += step) {
                if (c < cur.Runs[i].Start) continue;
                Vertex s{cut.ColumnX(c), y, cut.Z(k)};
                float d = 1e30f;
                for (int t : regionTips) d = std::min(d, std::hypot(tips[t].X - s.X, tips[t].Y - s.Y));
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

}  // namespace

ContactLoad ContactLoads(const Mesh& model, const TreeBuild& build, LayerGrid grid, float limit, float depth,
                         const WorkerSeats& seats, const ModelSections* sections) {
    ContactLoad out;
    LayerCutter cut(model, nullptr, grid, sections);
    if (!cut.Valid() || !(limit > 0)) return out;
    // With more than one worker the layers are cut ahead in batches, each worker a stretch of
    // the batch with a cutter of its own (so memory holds one batch, not the whole model); with
    // every layer of the model's section cut already there is nothing to share out.
    const bool allCut = sections && sections->KeepsAll() && sections->Serves(model, grid);
    const int workers = allCut ? 1 : std::clamp(std::min(seats.Count, cut.Layers() / 100), 1, 16);
    const int batch = workers * 16;
    std::vector<std::unique_ptr<LayerCutter>> cutters;
    for (int w = 1; w < workers; w++) cutters.push_back(std::make_unique<LayerCutter>(cut));
    std::vector<LayerRuns> ahead;
    int aheadFrom = 0;
    auto cutAhead = [&](int from) {
        const int to = std::min(cut.Layers(), from + batch);
        ahead.assign(to - from, {});
        aheadFrom = from;
        RunSideBySide(seats, workers, [&](int w) {
            LayerCutter& c = w == 0 ? cut : *cutters[w - 1];
            for (int k = from + (to - from) * w / workers; k < from + (to - from) * (w + 1) / workers; k++)
                c.Cut(k, ahead[k - from]);
        });
    };
    const int H = cut.Height();
    const float px = grid.Pixel;
    const int young = std::max(1, int(std::lround(depth / grid.Layer)));

    // The tips, each waiting for the first layer cut at or above it.
    std::vector<Vertex> tips;
    for (const Head& h : build.Heads)
        if (h.IsValid()) tips.push_back(h.Pos);
    std::vector<int> tipOrder(tips.size());
    for (std::size_t i = 0; i < tips.size(); i++) tipOrder[i] = int(i);
    auto tipLayer = [&](int i) { return std::max(0, int(std::ceil(tips[i].Z / grid.Layer - 0.5f))); };
    std::sort(tipOrder.begin(), tipOrder.end(), [&](int a, int b) { return tipLayer(a) < tipLayer(b); });
    std::size_t nextTip = 0;
    std::vector<int> waiting;

    LayerRuns below, cur;
    std::vector<int> parent, belowParent;
    std::map<int, Lineage> belowInfo;
    std::map<int, OverloadedStart> worstByStart;
    int starts = 0;
    for (int k = 0; k < cut.Layers(); k++) {
        if (workers == 1) {
            cut.Cut(k, cur);
        } else {
            if (k == 0 || k >= aheadFrom + int(ahead.size())) cutAhead(k);
            cur = std::move(ahead[k - aheadFrom]);
        }
        LabelRegions(cur, H, parent);
        std::map<int, Lineage> info;
        std::map<int, std::vector<int>> parents;  // current root -> roots below it
        for (int j = 0; j < H; j++) {
            int a = cur.RowFirst[j], ae = cur.RowFirst[j + 1];
            int b = k > 0 ? below.RowFirst[j] : 0, be = k > 0 ? below.RowFirst[j + 1] : 0;
            while (a < ae && b < be) {
                const Run& ra = cur.Runs[a];
                const Run& rb = below.Runs[b];
                if (ra.Start < rb.End && rb.Start < ra.End) {
                    auto& p = parents[RootOf(parent, a)];
                    int q = RootOf(belowParent, b);
                    if (std::find(p.begin(), p.end(), q) == p.end()) p.push_back(q);
                }
                if (ra.End < rb.End) a++;
                else b++;
            }
        }
        std::map<int, double> area;
        for (int i = 0; i < int(cur.Runs.size()); i++) area[RootOf(parent, i)] += cur.Runs[i].End - cur.Runs[i].Start;
        for (auto& [root, a] : area) {
            Lineage l;
            auto it = parents.find(root);
            if (it == parents.end()) {
                l.StartLayer = k, l.StartZ = cut.Z(k), l.StartId = starts++;  // a new start
            } else {
                // A region is as young as its oldest part: a start that grows into a body held
                // from further down hangs from that body.
                l.StartLayer = k + 1;
                for (int q : it->second) {
                    const Lineage& p = belowInfo[q];
                    l.Tips.insert(l.Tips.end(), p.Tips.begin(), p.Tips.end());
                    if (p.StartLayer < l.StartLayer)
                        l.StartLayer = p.StartLayer, l.StartZ = p.StartZ, l.StartId = p.StartId;
                }
                std::sort(l.Tips.begin(), l.Tips.end());
                l.Tips.erase(std::unique(l.Tips.begin(), l.Tips.end()), l.Tips.end());
            }
            info[root] = std::move(l);
        }
        // Tips reaching this layer join the region within two pixels of them.
        while (nextTip < tipOrder.size() && tipLayer(tipOrder[nextTip]) <= k) waiting.push_back(tipOrder[nextTip++]);
        std::erase_if(waiting, [&](int t) {
            const Vertex& p = tips[t];
            int pj = cut.Row(p.Y), pi = cut.Column(p.X);
            for (int j = std::max(0, pj - 2); j <= std::min(H - 1, pj + 2); j++)
                for (int i = cur.RowFirst[j]; i < cur.RowFirst[j + 1]; i++)
                    if (cur.Runs[i].Start - 2 <= pi && pi < cur.Runs[i].End + 2) {
                        info[RootOf(parent, i)].Tips.push_back(t);
                        return true;
                    }
            return k > tipLayer(t) + 3;  // a tip that meets no section here touches nothing new
        });
        // Young regions with a tip: the area each tip carries.
        for (auto& [root, l] : info) {
            l.Contacts = int(l.Tips.size());
            if (k - l.StartLayer > young) {
                l.Tips.clear();  // no longer young: its tips are not counted again
                l.Tips.shrink_to_fit();
                continue;
            }
            if (l.Contacts == 0) continue;
            float a = float(area[root] * px * px);
            float per = a / float(l.Contacts);
            out.Worst = std::max(out.Worst, per);
            if (per <= limit) continue;
            OverloadedStart& o = worstByStart[l.StartId];
            if (o.Contacts > 0 && o.Area / float(o.Contacts) >= per) continue;
            o.Layer = k, o.StartZ = l.StartZ, o.Area = a, o.Contacts = l.Contacts;
            o.Spots = Spots(cut, cur, parent, root, k, l.Tips, tips, limit, int(std::ceil(a / limit)) - l.Contacts);
        }
        belowInfo = std::move(info);
        std::swap(below, cur);
        std::swap(belowParent, parent);
    }
    for (auto& [key, o] : worstByStart) out.Over.push_back(std::move(o));
    return out;
}

}  // namespace stiltwork::supports
