// Support phases on the head model scaled by 0.18 and lifted 5 mm (about 120k triangles):
// octree build, the clearance march against a full cast, support points, planning with bracing,
// and meshing. Memory is reported next to the mesh's own size (mesh_MB): the octree's and
// Embree's index, and the most heap each phase held above what was held before it (heap_peak_MB:
// the point generator's grids, the planner's index and structure).
//   build/bench/bench_supports --benchmark_repetitions=3
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <random>

#include "supports/embree_index.hpp"

// Heap in use and its high-water mark, kept by the program's own operator new and delete.
namespace {
std::atomic<long long> g_heap{0}, g_peak{0};
void* Counted(std::size_t n) {
    void* p = std::malloc(n ? n : 1);
    if (!p) throw std::bad_alloc();
    long long now = g_heap += (long long)malloc_usable_size(p);
    long long peak = g_peak;
    while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
    }
    return p;
}
void Uncounted(void* p) {
    if (!p) return;
    g_heap -= (long long)malloc_usable_size(p);
    std::free(p);
}
// The high-water mark above the heap in use now, from here on.
struct HeapPeak {
    long long base = g_heap.load();
    HeapPeak() { g_peak = base; }
    double MB() const { return double(g_peak.load() - base) / 1e6; }
};
}  // namespace
void* operator new(std::size_t n) { return Counted(n); }
void* operator new[](std::size_t n) { return Counted(n); }
void operator delete(void* p) noexcept { Uncounted(p); }
void operator delete[](void* p) noexcept { Uncounted(p); }
void operator delete(void* p, std::size_t) noexcept { Uncounted(p); }
void operator delete[](void* p, std::size_t) noexcept { Uncounted(p); }

#include "supports/auto_tree.hpp"
#include "supports/baseplate.hpp"
#include "supports/contact_load.hpp"
#include "supports/contour.hpp"
#include "supports/head_model.hpp"
#include "supports/point_generator.hpp"
#include "supports/support_pipeline.hpp"
#include "supports/tree_mesh.hpp"

namespace stiltwork::supports {
namespace {

Mesh& Head() { return bench::HeadModel(); }

std::vector<SupportPoint> Points(Mesh& m) { return bench::HeadSupportPoints(m, false); }

void BM_Octree(benchmark::State& state) {
    Mesh& m = Head();
    std::size_t bytes = 0;
    double peak = 0;
    for (auto _ : state) {
        HeapPeak p;
        Octree t(m);
        bytes = t.MemoryBytes();
        peak = p.MB();
    }
    state.counters["octree_MB"] = double(bytes) / 1e6;
    state.counters["heap_peak_MB"] = peak;
    state.counters["mesh_MB"] = double(m.SizeByte()) / 1e6;
}
BENCHMARK(BM_Octree)->Unit(benchmark::kMillisecond);

// Embree's hierarchy, which the planner uses (its memory as Embree reports it).
void BM_EmbreeIndex(benchmark::State& state) {
    Mesh& m = Head();
    long long bytes = 0;
    for (auto _ : state) bytes = EmbreeIndex(m).PeakBytes();
    state.counters["index_MB"] = double(bytes) / 1e6;
    state.counters["mesh_MB"] = double(m.SizeByte()) / 1e6;
}
BENCHMARK(BM_EmbreeIndex)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

// The same random rays: marched through the octree (first hit) or cast against every triangle.
void BM_Rays(benchmark::State& state) {
    Mesh& m = Head();
    static Octree tree(m);
    RayCast rc(m, FaceBoth);
    std::mt19937 rng(1);
    auto b = m.Bounds();
    std::uniform_real_distribution<float> ux(b.XMin, b.XMax), uy(b.YMin, b.YMax), uz(b.ZMin, b.ZMax);
    std::uniform_real_distribution<float> ud(-1, 1);
    bool march = state.range(0) == 1;
    std::size_t hits = 0;
    for (auto _ : state) {
        Vertex o{ux(rng), uy(rng), uz(rng)}, d{ud(rng), ud(rng), ud(rng)};
        if (d.Length() < 0.1f) continue;
        d = d.Normalize();
        if (march) {
            Hit h;
            hits += tree.FirstHit(o, d, o, rc, &h);
        } else {
            hits += !rc.Cast(o, d, 1e6f).empty();
        }
    }
    state.counters["hit_share"] = double(hits) / double(state.iterations());
}
BENCHMARK(BM_Rays)->Arg(1)->Arg(0)->ArgNames({"octree"});

void BM_SupportPoints(benchmark::State& state) {
    Mesh& m = Head();
    std::size_t n = 0;
    double peak = 0;
    for (auto _ : state) {
        HeapPeak p;
        n = PointGenerator(m, 2, 45, 0.5f, 0.2f).Execute().Points.size();
        peak = p.MB();
    }
    state.counters["points"] = double(n);
    state.counters["heap_peak_MB"] = peak;
    state.counters["mesh_MB"] = double(m.SizeByte()) / 1e6;
}
BENCHMARK(BM_SupportPoints)->Unit(benchmark::kMillisecond);

void BM_Planning(benchmark::State& state) {
    Mesh& m = Head();
    auto pts = Points(m);
    std::size_t heads = 0;
    double peak = 0;
    for (auto _ : state) {
        HeapPeak p;
        AutoTree t(m, pts, 5, 0.2f, 0.2f, 0.5f, 0.2f, 1, 1.5f, 0.5f);
        t.Seats.Count = int(state.range(0));
        t.RunSimpleSupport(true, true, true);
        heads = t.IHeads.size();
        benchmark::DoNotOptimize(MergeResult(t.Build, 16));
        peak = p.MB();
    }
    state.counters["heads"] = double(heads);
    state.counters["heap_peak_MB"] = peak;  // Embree's index is not on this heap
}
BENCHMARK(BM_Planning)->Arg(1)->Arg(2)->ArgNames({"workers"})->Unit(benchmark::kMillisecond);

// The whole support request as the editor sends it (default configuration): points, the tree,
// the layer checks and the plans they ask for, without the baseplate.
void BM_SupportRequest(benchmark::State& state) {
    const Mesh& m = Head();
    std::size_t heads = 0, rounds = 0;
    double check = 0;
    for (auto _ : state) {
        Mesh copy = m.Clone();
        SupportRequest req;
        req.Seats.Count = int(state.range(0));
        SupportTimings times;
        auto t = RunSupports(copy, req, &times);
        heads = t->IHeads.size();
        rounds = std::size_t(times.CheckRounds);
        check = times.Check;
    }
    state.counters["heads"] = double(heads);
    state.counters["replans"] = double(rounds);
    state.counters["check_s"] = check;
}
BENCHMARK(BM_SupportRequest)->Arg(1)->Arg(4)->ArgNames({"workers"})->Unit(benchmark::kMillisecond)->UseRealTime();

// The load check on the planned tree, over the model's section cut once and kept (as every check
// of a request reads it), with the layers walked by 1 or more workers.
//   build/bench/bench_supports --benchmark_filter=ContactLoads
void BM_ContactLoads(benchmark::State& state) {
    static const auto planned = [] {
        Mesh copy = Head().Clone();
        SupportRequest req;
        req.SelfCheck = false;
        auto t = RunSupports(copy, req);
        return std::pair(std::move(copy), std::move(t));
    }();
    const Mesh& m = planned.first;
    const LayerGrid grid{0.05f, 0.05f};
    WorkerSeats seats;
    seats.Count = int(state.range(0));
    static const ModelSections sections(m, grid, WorkerSeats{8, {}, {}});
    float worst = 0;
    for (auto _ : state)
        worst = ContactLoads(m, planned.second->Build, grid, SupportCfg{}.ContactAreaMM2, 1, seats, &sections).Worst;
    state.counters["worst_mm2"] = worst;
    state.counters["layers"] = sections.Layers();
}
BENCHMARK(BM_ContactLoads)->Arg(1)->Arg(4)->Arg(8)->ArgNames({"workers"})->Unit(benchmark::kMillisecond)->UseRealTime();

// The solids of a structure of n heads on a pillar each (Heavy supports on a big model), at the
// slicer's 16 segments: the cost per pillar stays flat as n grows (appending each solid once
// reserved exactly the new size, so the whole build grew with n squared).
//   build/bench/bench_supports --benchmark_filter=SupportSolids
void BM_SupportSolids(benchmark::State& state) {
    const int n = int(state.range(0));
    TreeBuild t(n);
    for (int i = 0; i < n; i++) {
        supports::Head h;
        h.Dir = {0, 0, -1};
        h.Pos = {float(i % 100) * 3, float(i / 100) * 3, 30};
        h.RPinMM = 0.3f, h.RBackMM = 0.7f, h.WidthMM = 1, h.PenetrationMM = 0.2f;
        t.AddHead(i, h);
        t.AddPillar(i, t.Heads[i].JunctionPoint().Z);
        t.AddJoint(0.7f, t.Pillars[i].Startpoint(), {0, 0, -1});
    }
    for (auto _ : state) benchmark::DoNotOptimize(MergeResult(t, 16));
    state.SetComplexityN(n);
    state.counters["pillars"] = n;
}
BENCHMARK(BM_SupportSolids)
    ->RangeMultiplier(2)
    ->Range(500, 4000)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);

// The baseplate under n support feet 1.6 mm apart with a little scatter (Heavy supports on a big
// model): the web's links and its slabs. The spanning tree is O(n^2) with a cheap step; the rest
// grows with n.
//   build/bench/bench_supports --benchmark_filter=Baseplate
void BM_Baseplate(benchmark::State& state) {
    const int n = int(state.range(0));
    std::mt19937 random(3);
    std::uniform_real_distribution<float> jitter(-0.3f, 0.3f);
    std::vector<Mesh> feet;
    for (int i = 0; i < n; i++)
        feet.push_back(
            Halfcone(12, 0.8f, 2, 0.7f, float(i % 80) * 1.6f + jitter(random), float(i / 80) * 1.6f + jitter(random), 0)
                .ToMesh());
    const Mesh model = Mesh::New();
    std::size_t triangles = 0;
    for (auto _ : state) triangles = Generate(model, feet, 0.8f).Count();
    state.SetComplexityN(n);
    state.counters["triangles"] = double(triangles);
}
BENCHMARK(BM_Baseplate)->RangeMultiplier(2)->Range(1000, 4000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace stiltwork::supports
BENCHMARK_MAIN();
