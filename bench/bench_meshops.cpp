// Hot paths of model preparation on a 2 000 000-facet torus (welded as an upload is): the health
// check that runs on every opened model, automatic orientation, and a whole repair with 1 % of
// the facets missing and 1 % flipped. Drain holes: ten holes into the torus hollowed with a
// 2 mm wall, at 100 000 and at 1 000 000 facets (the cut works on the patch around each hole).
#include <benchmark/benchmark.h>

#include <cmath>
#include <map>
#include <random>
#include <vector>

#include "geometry/mesh.hpp"
#include "meshops/drill.hpp"
#include "meshops/fixer.hpp"
#include "meshops/health.hpp"
#include "meshops/hollow.hpp"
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

// The torus hollowed at precision 3, and ten holes round its outer equator.
struct Drillable {
    Mesh mesh;
    std::vector<stiltwork::meshops::DrainHole> holes;
};

const Drillable& HollowTorus(long facets) {
    static std::map<long, Drillable> made;
    auto [it, added] = made.try_emplace(facets);
    if (added) {
        it->second.mesh = stiltwork::meshops::Hollow(Torus(facets, 0, 0), {2, 3, false});
        for (int k = 0; k < 10; ++k) {
            double u = 2 * 3.14159265358979 * (k + 0.5) / 10;
            Vertex p{float(45 * std::cos(u)), float(45 * std::sin(u)), 10};
            it->second.holes.push_back(stiltwork::meshops::DrainHoleAt(it->second.mesh, p, 1.5f, 3));
        }
    }
    return it->second;
}

void BM_DrillTenHoles(benchmark::State& state) {
    const Drillable& d = HollowTorus(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(stiltwork::meshops::DrillHoles(d.mesh, d.holes));
    state.counters["facets"] = double(d.mesh.Count());
}
BENCHMARK(BM_DrillTenHoles)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
