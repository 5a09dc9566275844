// Hot paths of model preparation on a 2 000 000-facet torus (welded as an upload is): the health
// check that runs on every opened model, automatic orientation, and a whole repair with 1 % of
// the facets missing and 1 % flipped.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

#include "geometry/mesh.hpp"
#include "meshops/fixer.hpp"
#include "meshops/health.hpp"
#include "supports/orienter.hpp"

namespace {

using stiltwork::geometry::Mesh;
using stiltwork::geometry::Vertex;

Mesh Torus(long facets, double deleted, double flipped) {
    long nv = std::lround(std::sqrt(facets / 8.0)), nu = 4 * nv;
    const double R = 30, r = 10, pi = 3.14159265358979;
    auto point = [&](long i, long j) {
        double u = 2 * pi * double(i % nu) / double(nu), v = 2 * pi * double(j % nv) / double(nv);
        return Vertex{float((R + r * std::cos(v)) * std::cos(u)), float((R + r * std::cos(v)) * std::sin(u)),
                      float(r * std::sin(v) + r)};
    };
    std::mt19937 rng(13);
    std::uniform_real_distribution<double> dice(0, 1);
    Mesh m = Mesh::New();
    m.Reserve(std::uint32_t(2 * nu * nv));
    for (long i = 0; i < nu; ++i) {
        for (long j = 0; j < nv; ++j) {
            Vertex a = point(i, j), b = point(i + 1, j), c = point(i + 1, j + 1), d = point(i, j + 1);
            for (auto [p, q, s] : {std::array{a, b, c}, std::array{a, c, d}}) {
                double roll = dice(rng);
                if (roll < deleted) continue;
                if (roll < deleted + flipped) std::swap(q, s);
                m.InsertTri(p, q, s);
            }
        }
    }
    m.QuickFinalize();
    m.SortByZ();
    m.CalcBoundaries();
    return m;
}

const Mesh& Broken() {
    static const Mesh m = Torus(2000000, 0.01, 0.01);
    return m;
}

void BM_HealthCheck(benchmark::State& state) {
    const Mesh& m = Broken();
    for (auto _ : state) benchmark::DoNotOptimize(stiltwork::meshops::CheckHealth(m));
    state.counters["facets"] = m.Count();
}
BENCHMARK(BM_HealthCheck)->Unit(benchmark::kMillisecond);

void BM_Orient(benchmark::State& state) {
    const Mesh& m = Broken();
    for (auto _ : state) benchmark::DoNotOptimize(stiltwork::supports::Orienter(m, 45, 0.4f).Best());
    state.counters["facets"] = m.Count();
}
BENCHMARK(BM_Orient)->Unit(benchmark::kMillisecond);

void BM_Repair(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        Mesh m = Broken().Clone();
        state.ResumeTiming();
        benchmark::DoNotOptimize(stiltwork::meshops::Fixer(m, 0).Fix());
    }
}
BENCHMARK(BM_Repair)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
