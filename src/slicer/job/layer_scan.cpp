/*
 * Reduces layer images to rows of lit runs, joins touching runs into islands with a union-find,
 * and finds the islands that have no light under them in the layer below. RunsOf makes the runs,
 * ScanLayer works on two neighbouring layers' runs, and LayerChecker hands layers to ScanLayer in
 * ascending order from 1, whatever order they arrive in. The reduction to runs happens outside the
 * lock; the queue, the previous layer's runs and the results are shared under it. A layer that has
 * not arrived holds back those after it.
 */
#include "slicer/job/layer_scan.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>

namespace stiltwork::slicer::job {

namespace {

struct UnionFind {
    std::vector<std::int32_t> parent;
    explicit UnionFind(std::size_t n) : parent(n) {
        for (std::size_t i = 0; i < n; ++i) parent[i] = std::int32_t(i);
    }
    std::int32_t Find(std::int32_t i) {
        std::int32_t root = i;
        while (parent[root] != root) root = parent[root];
        // A second walk points the indices on the path straight at the root, so later lookups are
        // short. Find therefore writes to parent even when nothing is joined.
        while (parent[i] != root) {
            const std::int32_t next = parent[i];
            parent[i] = root;
            i = next;
        }
        return root;
    }
    void Union(std::int32_t a, std::int32_t b) {
        const std::int32_t ra = Find(a), rb = Find(b);
        if (ra == rb) return;
        // The lower index becomes the root, so an island is represented by its first run in row
        // order: joining 5 with 2 and then 5 with 0 leaves 0 as the root of all three.
        if (ra < rb) parent[rb] = ra;
        else parent[ra] = rb;
    }
};

// Summed grey of half a fully lit pixel.
constexpr double kFaintestIsland = 127.5;

}  // namespace

LayerRuns RunsOf(std::span<const std::uint8_t> gray, int width, int height, std::size_t stride) {
    return RunsOf(gray, width, height, stride, {0, 0, width, height});
}

LayerRuns RunsOf(std::span<const std::uint8_t> gray, int width, int height, std::size_t stride, LitBox lit) {
    // The clamped start is the lower bound of the end, so a box beyond the image gives an empty
    // range: with width 100, x0 = 120 and x1 = 50 both become 100.
    const int colFrom = std::clamp(lit.x0, 0, width), colTo = std::clamp(lit.x1, colFrom, width);
    const int rowFrom = std::clamp(lit.y0, 0, height), rowTo = std::clamp(lit.y1, rowFrom, height);
    LayerRuns r;
    r.Width = width;
    r.Height = height;
    r.RowFirst.reserve(std::size_t(std::max(height, 0)) + 1);
    for (int y = 0; y < height; ++y) {
        // Dark rows get an entry too. With the closing entry after the loop, RowFirst[y + 1] can
        // be read for the last row as well.
        r.RowFirst.push_back(std::int32_t(r.Start.size()));
        // Outside the lit box every pixel is dark: nothing to read.
        if (y < rowFrom || y >= rowTo) continue;
        const std::uint8_t* row = gray.data() + std::size_t(y) * stride;
        const int end = colTo;
        int x = colFrom;
        while (x < end) {
            // Most of a layer is dark: skip it 32 pixels at a time, then eight.
            while (x + 32 <= end) {
                std::uint64_t words[4];
                std::memcpy(words, row + x, sizeof words);
                if ((words[0] | words[1] | words[2] | words[3]) != 0) break;
                x += 32;
            }
            while (x + 8 <= end) {
                std::uint64_t word;
                std::memcpy(&word, row + x, sizeof word);
                if (word != 0) break;
                x += 8;
            }
            while (x < end && row[x] == 0) ++x;
            if (x >= end) break;
            const int start = x;
            std::uint32_t sum = 0;
            // The inside of a solid is fully lit: eight such pixels at a time.
            for (;;) {
                // A word of all ones is eight bytes of 255. Any other word falls through to a
                // single pixel and the word test is tried again, so a grey byte does not end the
                // run; only a zero byte or the box edge does.
                while (x + 8 <= end) {
                    std::uint64_t word;
                    std::memcpy(&word, row + x, sizeof word);
                    if (word != ~std::uint64_t(0)) break;
                    sum += 8 * 255;
                    x += 8;
                }
                if (x >= end || row[x] == 0) break;
                sum += row[x++];
            }
            // x is now one past the last lit pixel: the bytes 0 200 255 0 give Start 1, End 3 and
            // Sum 455.
            r.Start.push_back(start);
            r.End.push_back(x);
            r.Sum.push_back(sum);
        }
    }
    r.RowFirst.push_back(std::int32_t(r.Start.size()));
    return r;
}

namespace {

// The places of the given islands (roots of `sets`), largest first: their boxes, and the lit
// pixel nearest to each one's light-weighted middle, so a support aimed there meets it even
// when the island is a ring or a crescent.
std::vector<IslandPlace> PlacesOf(const LayerRuns& layer, UnionFind& sets, const std::vector<double>& sum,
                                  std::vector<std::int32_t> roots, double pixelArea) {
    std::sort(roots.begin(), roots.end(), [&](std::int32_t a, std::int32_t b) { return sum[a] > sum[b]; });
    if (roots.size() > kMaxIslandPlaces) roots.resize(kMaxIslandPlaces);
    struct Acc {
        IslandPlace place;
        double sx = 0, sy = 0, w = 0;
        double best = std::numeric_limits<double>::max();
    };
    std::map<std::int32_t, Acc> acc;
    for (std::int32_t r : roots) {
        Acc& a = acc[r];
        a.place.MinX = a.place.MinY = std::numeric_limits<int>::max();
        a.place.MaxX = a.place.MaxY = -1;
        a.place.Area = sum[r] / 255 * pixelArea;
    }
    auto runsOf = [&](auto&& visit) {
        for (int y = 0; y < layer.Height; ++y)
            for (std::int32_t i = layer.RowFirst[y]; i < layer.RowFirst[y + 1]; ++i) {
                // The map's keys are the kept roots, so runs of supported islands, specks and
                // islands cut by the limit find no entry and are passed over.
                auto it = acc.find(sets.Find(i));
                if (it != acc.end()) visit(it->second, y, i);
            }
    };
    runsOf([&](Acc& a, int y, std::int32_t i) {
        IslandPlace& p = a.place;
        p.MinX = std::min(p.MinX, layer.Start[i]);
        p.MaxX = std::max(p.MaxX, layer.End[i] - 1);
        p.MinY = std::min(p.MinY, y);
        p.MaxY = std::max(p.MaxY, y);
        const double w = layer.Sum[i];
        // The run counts as evenly lit around its centre. End is exclusive, so pixels 4 to 6
        // (Start 4, End 7) have their centre at (4 + 6) / 2 = 5.
        a.sx += w * (double(layer.Start[i]) + double(layer.End[i] - 1)) / 2;
        a.sy += w * y;
        a.w += w;
    });
    // The middle is known only once the first pass has seen the whole island, hence a second pass.
    // Clamping the middle to a run gives that run's nearest point: a middle at 10 and a run over
    // 14 to 16 give 14. The weight is not zero, since ScanLayer passes only islands of at least
    // kFaintestIsland.
    runsOf([&](Acc& a, int y, std::int32_t i) {
        const double cx = a.sx / a.w, cy = a.sy / a.w;
        const double x = std::clamp(cx, double(layer.Start[i]), double(layer.End[i] - 1));
        const double d = (x - cx) * (x - cx) + (y - cy) * (y - cy);
        if (d < a.best) a.best = d, a.place.X = int(std::lround(x)), a.place.Y = y;
    });
    std::vector<IslandPlace> out;
    for (std::int32_t r : roots) out.push_back(acc[r].place);
    return out;
}

}  // namespace

// Without a layer below, every run starts as supported. With one of another size, the runs are not
// compared and the counted islands all come out as unsupported.
LayerScan ScanLayer(const LayerRuns& layer, const LayerRuns* below, double pixelArea) {
    const std::size_t n = layer.Start.size();
    UnionFind sets(n);
    std::vector<std::uint8_t> supported(n, below == nullptr ? 1 : 0);
    const bool sameSize = below && below->Width == layer.Width && below->Height == layer.Height;
    for (int y = 0; y < layer.Height; ++y) {
        const std::int32_t first = layer.RowFirst[y], last = layer.RowFirst[y + 1];
        // Runs of the row above that touch a run, diagonals included: [start - 1, end].
        if (y > 0) {
            // Both rows ascend, so j only moves forward, while k restarts at j because one run
            // above may touch several here. A run above with End 5 (last pixel 4) is kept for a
            // run starting at 5: they meet at a corner.
            std::int32_t j = layer.RowFirst[y - 1];
            const std::int32_t aboveLast = layer.RowFirst[y];
            for (std::int32_t i = first; i < last; ++i) {
                while (j < aboveLast && layer.End[j] < layer.Start[i]) ++j;
                for (std::int32_t k = j; k < aboveLast && layer.Start[k] <= layer.End[i]; ++k) sets.Union(i, k);
            }
        }
        // A run stands on the layer below where a lit run there overlaps it.
        if (sameSize) {
            // Support needs a shared column, so these bounds are tighter than for joining: a run
            // below with End 5 does not carry one starting at 5.
            std::int32_t j = below->RowFirst[y];
            const std::int32_t belowLast = below->RowFirst[y + 1];
            for (std::int32_t i = first; i < last; ++i) {
                while (j < belowLast && below->End[j] <= layer.Start[i]) ++j;
                if (j < belowLast && below->Start[j] < layer.End[i]) supported[i] = 1;
            }
        }
    }
    std::vector<double> sum(n, 0);
    LayerScan s;
    double total = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::int32_t root = sets.Find(std::int32_t(i));
        total += layer.Sum[i];
        sum[root] += layer.Sum[i];
        // Support of one run passes to the root, so a single overlapping pixel is enough for the
        // whole island.
        supported[root] |= supported[i];
    }
    double smallest = std::numeric_limits<double>::max();
    std::vector<std::int32_t> unsupportedRoots;
    for (std::size_t i = 0; i < n; ++i) {
        if (sets.parent[i] != std::int32_t(i)) continue;
        // A speck of less light than half a pixel is an edge's faint grey, not a part that
        // prints: it is neither an island nor a warning.
        if (sum[i] < kFaintestIsland) continue;
        ++s.Islands;
        const double area = sum[i] / 255 * pixelArea;
        s.LargestIsland = std::max(s.LargestIsland, area);
        smallest = std::min(smallest, area);
        if (!supported[i]) {
            ++s.Unsupported;
            unsupportedRoots.push_back(std::int32_t(i));
        }
    }
    s.SmallestIsland = s.Islands ? smallest : 0;
    s.LitArea = total / 255 * pixelArea;
    if (!unsupportedRoots.empty()) s.Starts = PlacesOf(layer, sets, sum, unsupportedRoots, pixelArea);
    return s;
}

void LayerChecker::Add(int layer, const std::uint8_t* pixels, int width, int height, std::size_t stride, bool rgba,
                       std::optional<LitBox> lit) {
    LayerRuns runs;
    if (rgba) {
        std::vector<std::uint8_t> gray(std::size_t(std::max(width, 0)) * std::size_t(std::max(height, 0)));
        for (int y = 0; y < height; ++y) {
            const std::uint8_t* row = pixels + std::size_t(y) * stride;
            std::uint8_t* out = gray.data() + std::size_t(y) * std::size_t(width);
            // Alpha is left out, or an opaque black pixel would count as lit.
            for (int x = 0; x < width; ++x) out[x] = std::max({row[4 * x], row[4 * x + 1], row[4 * x + 2]});
        }
        runs = RunsOf(gray, width, height, std::size_t(width));
    } else {
        runs = RunsOf(std::span<const std::uint8_t>(pixels, std::size_t(height) * stride), width, height, stride,
                      lit.value_or(LitBox{0, 0, width, height}));
    }
    std::lock_guard lock(mu_);
    // A layer that was already scanned is ignored when added again; one that is still waiting is
    // replaced by the newer runs.
    if (gaveUp_ || layer < next_) return;
    waiting_[layer] = std::move(runs);
    // The layer that was missing releases the unbroken sequence behind it: with 2 and 3 waiting,
    // adding 1 scans all three. previous_ must be replaced after the scan, which still reads it.
    for (auto it = waiting_.find(next_); it != waiting_.end(); it = waiting_.find(next_)) {
        done_.push_back(ScanLayer(it->second, next_ > 1 ? &previous_ : nullptr, pixelArea_));
        previous_ = std::move(it->second);
        waiting_.erase(it);
        ++next_;
    }
}

void LayerChecker::GiveUp() {
    std::lock_guard lock(mu_);
    gaveUp_ = true;
    waiting_.clear();
}

// done_ is filled in layer order, so its first entry is layer 1. The caller gets a copy, which
// later calls to Add do not change.
std::optional<std::vector<LayerScan>> LayerChecker::Result(int layers) const {
    std::lock_guard lock(mu_);
    if (gaveUp_ || layers < 1 || int(done_.size()) < layers) return std::nullopt;
    return std::vector<LayerScan>(done_.begin(), done_.begin() + layers);
}

}  // namespace stiltwork::slicer::job
