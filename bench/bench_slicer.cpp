// Hot paths of layer rendering: cutting one layer into loops, painting a 2560 x 1440 layer, and
// writing it as a PNG layer file.
// Times are per CPU second: on a busy machine the wall clock says more about the neighbours.
//   build/bench/bench_slicer --benchmark_repetitions=3
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numbers>

#include "io/image/layer_files.hpp"
#include "slicer/raster/canvas.hpp"
#include "slicer/slice/slicer.hpp"

namespace stiltwork::slicer {
namespace {

// Measures three steps of making a layer, each on its own: cutting it from a mesh, painting it and
// writing it as PNG. The two meshes are built on first use, before any timing starts, and kept in
// statics for later runs. Both cutting benchmarks go through SliceMiddle; the painting and PNG
// ones share Paint and the same set of outlines.
constexpr int kH = 1440;
// 2560 pixels across, or the nearest width the three-pixels-per-word layout accepts.
int Width(int mode) { return mode == raster::PPPACanvas ? 2562 : 2560; }

// Takes the triangles by value and moves them on. Sorting comes before the conversion because
// SliceMiddle handles a layer as one run of triangles, from first to last.
geometry::Mesh Sorted(geometry::Tris t) {
    t.QuickFinalize();
    t.SortByZ();
    return geometry::TriToMesh(std::move(t));
}

// A welded torus of n x n quads (2n² triangles) lying on the plate.
const slice::Slicer& Torus() {
    static const slice::Slicer s = [] {
        constexpr int n = 1000;
        geometry::Tris t = geometry::Tris::New();
        auto at = [](int i, int j) {
            // The remainder makes index n equal to 0: at(1000, j) gives exactly the floats of
            // at(0, j), so the seam closes. Without it, rounding in sin(2π) would leave the seam's
            // vertices slightly apart.
            const float u = 2 * std::numbers::pi_v<float> * float(i % n) / n;
            const float v = 2 * std::numbers::pi_v<float> * float(j % n) / n;
            const float r = 40 + 15 * std::cos(v);
            return geometry::Vertex{r * std::cos(u), r * std::sin(u), 15 + 15 * std::sin(v)};
        };
        for (int i = 0; i < n; ++i) {
            for (int j = 0; j < n; ++j) {
                t.InsertTri(at(i, j), at(i + 1, j), at(i + 1, j + 1));
                t.InsertTri(at(i, j), at(i + 1, j + 1), at(i, j + 1));
            }
        }
        return slice::Slicer(Sorted(std::move(t)));
    }();
    return s;
}

// The 117 694-facet head model of Debian's occt-misc, when installed.
const slice::Slicer* Head() {
    static const std::unique_ptr<slice::Slicer> s = []() -> std::unique_ptr<slice::Slicer> {
        std::ifstream in("/usr/share/opencascade/data/stl/head.stl", std::ios::binary);
        if (!in) return nullptr;
        std::vector<char> b((std::istreambuf_iterator<char>(in)), {});
        std::uint32_t n = 0;
        std::memcpy(&n, b.data() + 80, 4);
        geometry::Tris t = geometry::Tris::New();
        // Facet i ends at byte 84 + 50(i + 1), so a file cut short gives just its whole facets.
        // The ull keeps the sum in 64 bits; 117 694 facets need 5 884 784 bytes.
        for (std::uint32_t i = 0; i < n && 84 + 50ull * (i + 1) <= b.size(); ++i) {
            float f[12];
            std::memcpy(f, b.data() + 84 + 50ull * i, 48);
            t.InsertTri({f[3], f[4], f[5]}, {f[6], f[7], f[8]}, {f[9], f[10], f[11]});
        }
        return std::make_unique<slice::Slicer>(Sorted(std::move(t)));
    }();
    return s.get();
}

void SliceMiddle(benchmark::State& state, const slice::Slicer& s) {
    // The window as the render engine carries it up layer by layer (0.05 mm layers).
    const float z = (s.Mesh().ZMin + s.Mesh().ZMax) / 2;
    std::uint32_t first = 0, last = 0;
    // For the torus z is 15, and h climbs from 0.025 in about 300 steps, each handing AtHeight the
    // window found before. The call after the loop moves the window to z itself, which h need not
    // hit.
    for (float h = s.Mesh().ZMin + 0.025f; h <= z; h += 0.05f) std::tie(first, last) = s.AtHeight(h, first, last);
    std::tie(first, last) = s.AtHeight(z, first, last);
    std::size_t segments = 0;
    for (auto _ : state) {
        segments = 0;
        s.CutLayer([&](const slice::Points& loop, bool, bool) { segments += loop.size(); }, 1, first, last, z);
    }
    state.counters["segments"] = double(segments);
    state.counters["window"] = double(last - first + 1);
}

void BM_SliceTorusLayer(benchmark::State& state) { SliceMiddle(state, Torus()); }
BENCHMARK(BM_SliceTorusLayer)->Unit(benchmark::kMicrosecond);

void BM_SliceHeadLayer(benchmark::State& state) {
    if (!Head()) return state.SkipWithError("head.stl not installed");
    SliceMiddle(state, *Head());
}
BENCHMARK(BM_SliceHeadLayer)->Unit(benchmark::kMicrosecond);

// A busy layer: a large part with a hole and 300 thin support pillars.
struct Outline {
    std::vector<std::pair<double, double>> pts;
    bool solid;
};
const std::vector<Outline>& BusyLayer() {
    static const std::vector<Outline> layer = [] {
        std::vector<Outline> out;
        auto circle = [&](double cx, double cy, double r, int n, bool solid) {
            Outline o{{}, solid};
            for (int i = 0; i < n; ++i) {
                const double a = 2 * std::numbers::pi * i / n;
                // The ripple scales the x offset by 0.95 to 1.05 and leaves y alone. The last
                // point stops one step short of the first; Paint closes the gap.
                o.pts.push_back({cx + r * std::cos(a) * (1 + 0.05 * std::sin(7 * a)), cy + r * std::sin(a)});
            }
            out.push_back(o);
        };
        circle(1000.3, 720.7, 600, 4000, true);
        // Must come after the large part: painted earlier, the black hole would be covered by
        // white.
        circle(1000.3, 720.7, 250, 2000, false);
        // Fifteen rows of twenty: i = 299 falls in column 19, row 14, with its centre at (2464.75,
        // 1207), still inside the picture.
        for (int i = 0; i < 300; ++i) circle(1700 + (i % 20) * 40.25, 150 + (i / 20) * 75.5, 6.3, 24, true);
        return out;
    }();
    return layer;
}

void Paint(raster::GraphicContext& gc) {
    for (const Outline& o : BusyLayer()) {
        gc.SetFillColor(o.solid ? raster::Color{255, 255, 255, 255} : raster::Color{0, 0, 0, 255});
        gc.BeginPath();
        gc.MoveTo(o.pts[0].first, o.pts[0].second);
        for (std::size_t i = 1; i < o.pts.size(); ++i) gc.LineTo(o.pts[i].first, o.pts[i].second);
        gc.Close();
        gc.Fill();
    }
}

// args: canvas mode, painting (1 coverage, 2 threshold)
void BM_RasterizeLayer(benchmark::State& state) {
    const int mode = int(state.range(0));
    io::Image img = raster::DisplayDriverImg(mode, 0, 0, Width(mode), kH);
    auto gc = raster::NewCanvas(mode, 0, 0, Width(mode), kH, img.Pix);
    raster::Config cfg;
    cfg.AntiAlias = int(state.range(1));
    gc->SetConfig(cfg);
    for (auto _ : state) Paint(*gc);
}
BENCHMARK(BM_RasterizeLayer)
    ->ArgsProduct({{raster::Gray8Canvas, raster::Gray3bitAlphaCanvas, raster::PPPACanvas, raster::RGBACanvas}, {1, 2}})
    ->ArgNames({"mode", "aa"})
    ->Unit(benchmark::kMillisecond);

void BM_WriteLayerPNG(benchmark::State& state) {
    const int mode = int(state.range(0));
    io::Image img = raster::DisplayDriverImg(mode, 0, 0, Width(mode), kH);
    auto gc = raster::NewCanvas(mode, 0, 0, Width(mode), kH, img.Pix);
    // Painted once, outside the timed loop, so that the encoder gets a busy picture. SaveLayer is
    // given img and not gc, so this relies on the canvas drawing into img.Pix.
    Paint(*gc);
    const auto dir = std::filesystem::temp_directory_path() / "stiltwork-bench-slicer";
    std::filesystem::create_directories(dir);
    // Each pass writes to the same path. The name has no extension here, but the size is read from
    // 1.png, so SaveLayer has to add it.
    for (auto _ : state) io::SaveLayer((dir / "1").string(), img);
    state.counters["bytes"] = double(std::filesystem::file_size(dir / "1.png"));
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_WriteLayerPNG)
    ->Arg(raster::Gray8Canvas)
    ->Arg(raster::Gray3bitAlphaCanvas)
    ->Arg(raster::PPPACanvas)
    ->Arg(raster::RGBACanvas)
    ->ArgName("mode")
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace stiltwork::slicer
BENCHMARK_MAIN();
