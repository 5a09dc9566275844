// Hot paths of the geometry core on a generated 2,000,000-facet closed mesh (a torus):
// raw packed mesh round trip, adjacency, welding through AddVertex, Z sorting, merging parts into
// slice order, the compressed packed form, and the slicer's check of the work at shared corners.
// Rates are per CPU second: on a busy machine the wall clock says more about the neighbours.
//   build/bench/bench_geometry --benchmark_repetitions=3
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>

#include "geometry/mesh.hpp"
#include "geometry/neighbor.hpp"
#include "geometry/packed_mesh.hpp"
#include "geometry/slice_order.hpp"
#include "slicer/settings_check.hpp"

namespace stiltwork::geometry {
namespace {

constexpr int kRing = 1000;  // 1000 × 1000 quads: 2,000,000 triangles, 1,000,000 vertices

// A welded torus, triangles in generation order (not sorted by Z).
const Tris& Torus() {
    static const Tris torus = [] {
        Tris t;
        const float pi2 = 2 * std::numbers::pi_v<float>;
        for (int i = 0; i < kRing; ++i) {
            for (int j = 0; j < kRing; ++j) {
                float u = pi2 * float(i) / kRing, v = pi2 * float(j) / kRing;
                float r = 40 + 15 * std::cos(v);
                t.V.push_back({60 + r * std::cos(u), 60 + r * std::sin(u), 20 + 15 * std::sin(v)});
            }
        }
        auto at = [](int i, int j) { return std::uint32_t((i % kRing) * kRing + (j % kRing)); };
        for (int i = 0; i < kRing; ++i) {
            for (int j = 0; j < kRing; ++j) {
                t.T.insert(t.T.end(), {at(i, j), at(i + 1, j), at(i + 1, j + 1)});
                t.T.insert(t.T.end(), {at(i, j), at(i + 1, j + 1), at(i, j + 1)});
            }
        }
        return t;
    }();
    return torus;
}

void SetFacets(benchmark::State& state, std::size_t facets) {
    state.SetItemsProcessed(std::int64_t(state.iterations() * facets));
}

// What /echo does: parse (with corner rotation, Z sort and bounds) and answer the raw form.
void BM_RawRoundTrip(benchmark::State& state) {
    std::string body = Torus().RawReader().Bytes();
    for (auto _ : state) {
        Mesh mesh = ParseMesh(body);
        PackedReader answer = std::move(mesh).RawReader();
        std::size_t sent = 0;
        answer.WriteTo([&](const char*, std::size_t n) { return sent += n, true; });
        benchmark::DoNotOptimize(sent);
    }
    SetFacets(state, Torus().Count());
    state.SetBytesProcessed(std::int64_t(state.iterations() * body.size()));
}
BENCHMARK(BM_RawRoundTrip)->Unit(benchmark::kMillisecond);

void BM_BuildNbrs(benchmark::State& state) {
    const Tris& t = Torus();
    for (auto _ : state) benchmark::DoNotOptimize(BuildNbrs(t));
    SetFacets(state, t.Count());
}
BENCHMARK(BM_BuildNbrs)->Unit(benchmark::kMillisecond);

// Building a welded mesh from loose corners, as the STL reader does.
void BM_WeldAddTri(benchmark::State& state) {
    const Tris& src = Torus();
    for (auto _ : state) {
        Tris t = Tris::New();
        t.Allocate(src.Count());
        for (std::uint32_t i = 0; i < src.Count(); ++i) {
            auto [a, b, c] = src.Tri(i);
            t.AddTri(i, a, b, c);
        }
        t.QuickFinalize();
        benchmark::DoNotOptimize(t.V.data());
    }
    SetFacets(state, src.Count());
}
BENCHMARK(BM_WeldAddTri)->Unit(benchmark::kMillisecond);

void BM_SortByZ(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        Tris t = Torus();
        state.ResumeTiming();
        t.SortByZ();
        benchmark::DoNotOptimize(t.T.data());
    }
    SetFacets(state, Torus().Count());
}
BENCHMARK(BM_SortByZ)->Unit(benchmark::kMillisecond);

// A placed model as the plate takes it: the model, then its supports (here a second torus,
// moved up), appended and put in slice order, against merging straight into slice order.
void BM_AppendThenSortByZ(benchmark::State& state) {
    static const Tris raised = [] {
        Tris t = Torus();
        for (auto& v : t.V) v.Z += 30;
        return t;
    }();
    for (auto _ : state) {
        Tris t;
        t.T.reserve(Torus().T.size() + raised.T.size());
        t.V.reserve(Torus().V.size() + raised.V.size());
        t.MergeNoSort(Torus());
        t.MergeNoSort(raised);
        t.SortVertexes();
        t.SortByZ();
        benchmark::DoNotOptimize(t.T.data());
    }
    SetFacets(state, 2 * Torus().Count());
}
BENCHMARK(BM_AppendThenSortByZ)->Unit(benchmark::kMillisecond);

void BM_MergeInSliceOrder(benchmark::State& state) {
    static const Tris raised = [] {
        Tris t = Torus();
        for (auto& v : t.V) v.Z += 30;
        return t;
    }();
    const Tris* parts[] = {&Torus(), &raised};
    for (auto _ : state) benchmark::DoNotOptimize(MergeInSliceOrder(parts).T.data());
    SetFacets(state, 2 * Torus().Count());
}
BENCHMARK(BM_MergeInSliceOrder)->Unit(benchmark::kMillisecond);

// The slicer's check of the work at shared corners, run on every plate before it is sliced.
void BM_CornerPairs(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(slicer::CornerPairs(Torus()));
    SetFacets(state, Torus().Count());
}
BENCHMARK(BM_CornerPairs)->Unit(benchmark::kMillisecond);

void BM_PackUnpack(benchmark::State& state) {
    const Tris& t = Torus();
    for (auto _ : state) {
        std::string packed = t.Pack().Bytes();
        benchmark::DoNotOptimize(UnpackSorted(packed).T.data());
    }
    SetFacets(state, t.Count());
}
BENCHMARK(BM_PackUnpack)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace stiltwork::geometry

BENCHMARK_MAIN();
