#include "slicer/job/layer_scan.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <limits>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "io/image/layer_files.hpp"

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
        if (ra < rb) parent[rb] = ra;
        else parent[ra] = rb;
    }
};

// Summed grey of half a fully lit pixel.
constexpr double kFaintestIsland = 127.5;

}  // namespace

LayerRuns RunsOf(std::span<const std::uint8_t> gray, int width, int height, std::size_t stride) {
    LayerRuns r;
    r.Width = width;
    r.Height = height;
    r.RowFirst.reserve(std::size_t(std::max(height, 0)) + 1);
    for (int y = 0; y < height; ++y) {
        r.RowFirst.push_back(std::int32_t(r.Start.size()));
        const std::uint8_t* row = gray.data() + std::size_t(y) * stride;
        int x = 0;
        while (x < width) {
            while (x < width && row[x] == 0) ++x;
            if (x >= width) break;
            const int start = x;
            std::uint32_t sum = 0;
            while (x < width && row[x] != 0) sum += row[x++];
            r.Start.push_back(start);
            r.End.push_back(x);
            r.Sum.push_back(sum);
        }
    }
    r.RowFirst.push_back(std::int32_t(r.Start.size()));
    return r;
}

LayerScan ScanLayer(const LayerRuns& layer, const LayerRuns* below, double pixelArea) {
    const std::size_t n = layer.Start.size();
    UnionFind sets(n);
    std::vector<std::uint8_t> supported(n, below == nullptr ? 1 : 0);
    const bool sameSize = below && below->Width == layer.Width && below->Height == layer.Height;
    for (int y = 0; y < layer.Height; ++y) {
        const std::int32_t first = layer.RowFirst[y], last = layer.RowFirst[y + 1];
        // Runs of the row above that touch a run, diagonals included: [start - 1, end].
        if (y > 0) {
            std::int32_t j = layer.RowFirst[y - 1];
            const std::int32_t aboveLast = layer.RowFirst[y];
            for (std::int32_t i = first; i < last; ++i) {
                while (j < aboveLast && layer.End[j] < layer.Start[i]) ++j;
                for (std::int32_t k = j; k < aboveLast && layer.Start[k] <= layer.End[i]; ++k) sets.Union(i, k);
            }
        }
        // A run stands on the layer below where a lit run there overlaps it.
        if (sameSize) {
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
        supported[root] |= supported[i];
    }
    double smallest = std::numeric_limits<double>::max();
    for (std::size_t i = 0; i < n; ++i) {
        if (sets.parent[i] != std::int32_t(i)) continue;
        // A speck of less light than half a pixel is an edge's faint grey, not a part that
        // prints: it is neither an island nor a warning.
        if (sum[i] < kFaintestIsland) continue;
        ++s.Islands;
        const double area = sum[i] / 255 * pixelArea;
        s.LargestIsland = std::max(s.LargestIsland, area);
        smallest = std::min(smallest, area);
        if (!supported[i]) ++s.Unsupported;
    }
    s.SmallestIsland = s.Islands ? smallest : 0;
    s.LitArea = total / 255 * pixelArea;
    return s;
}

std::vector<LayerScan> ScanLayers(int layers, double pixelArea, int threads,
                                  const std::function<GrayLayer(int layer)>& read) {
    std::vector<LayerScan> out(std::size_t(std::max(layers, 0)));
    if (layers <= 0) return out;
    threads = std::clamp(threads, 1, 16);
    // Layers are read in windows, several at once, then scanned in order; the last layer's
    // runs carry over to the next window.
    const int window = 4 * threads;
    LayerRuns previous;
    bool havePrevious = false;
    for (int from = 1; from <= layers; from += window) {
        const int to = std::min(layers, from + window - 1);
        std::vector<LayerRuns> runs(std::size_t(to - from + 1));
        std::atomic<int> next{from};
        std::exception_ptr failure;
        std::mutex failureMu;
        auto work = [&] {
            for (int layer = next++; layer <= to; layer = next++) {
                try {
                    GrayLayer g = read(layer);
                    runs[std::size_t(layer - from)] = RunsOf(g.Pix, g.Width, g.Height, g.Stride);
                } catch (...) {
                    std::lock_guard lock(failureMu);
                    if (!failure) failure = std::current_exception();
                }
            }
        };
        std::vector<std::thread> pool;
        for (int t = 1; t < threads; ++t) pool.emplace_back(work);
        work();
        for (auto& t : pool) t.join();
        if (failure) std::rethrow_exception(failure);
        for (int layer = from; layer <= to; ++layer) {
            LayerRuns& current = runs[std::size_t(layer - from)];
            out[std::size_t(layer - 1)] = ScanLayer(current, havePrevious ? &previous : nullptr, pixelArea);
            previous = std::move(current);
            havePrevious = true;
        }
    }
    return out;
}

std::vector<LayerScan> ScanLayerFiles(const std::string& dir, const std::string& suffix, int layers,
                                      double pixelArea, int threads) {
    return ScanLayers(layers, pixelArea, threads, [&](int layer) {
        GrayLayer g;
        const io::Image image = io::ReadPix(fmt::format("{}/{}{}.png", dir, layer, suffix));
        g.Width = image.Width();
        g.Height = image.Height();
        if (image.Model == io::ColorModel::Gray) {
            g.Stride = std::size_t(g.Width);
            g.Pix.resize(g.Stride * std::size_t(g.Height));
            for (int y = 0; y < g.Height; ++y) {
                const std::uint8_t* row = image.Pix.data() + image.Offset(image.Bounds.X0, image.Bounds.Y0 + y);
                std::copy_n(row, g.Width, g.Pix.data() + std::size_t(y) * g.Stride);
            }
        } else {
            // Colour layers light sub-pixels separately: the brightest of the three counts.
            g.Stride = std::size_t(g.Width);
            g.Pix.resize(g.Stride * std::size_t(g.Height));
            for (int y = 0; y < g.Height; ++y) {
                const std::uint8_t* row = image.Pix.data() + image.Offset(image.Bounds.X0, image.Bounds.Y0 + y);
                for (int x = 0; x < g.Width; ++x) {
                    const std::uint8_t* p = row + 4 * x;
                    g.Pix[std::size_t(y) * g.Stride + std::size_t(x)] = std::max({p[0], p[1], p[2]});
                }
            }
        }
        return g;
    });
}

}  // namespace stiltwork::slicer::job
