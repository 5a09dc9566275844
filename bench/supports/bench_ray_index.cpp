// The tree planner's clearance rays answered by the octree and by Embree side by side, on the
// head model scaled by 0.18 and lifted 5 mm. The planner runs once with a recording index in
// front of the octree; every query it made (a first hit, or any hit, both sides of the
// triangles) is then replayed through each index, and compared with a cast against every
// triangle (the true nearest hit):
//   - octree_farther / embree_farther: the index's first hit lies farther along the ray than the
//     true nearest (the march answers the nearest hit of the first leaf that has any);
//   - *_missed: the index found nothing where the ray hits the model;
//   - *_extra: the index reports a hit where the full cast finds none (edge and vertex hits the
//     two triangle tests decide differently).
// Then the whole planner (heads, routing, bracing) runs with each index. CPU times are the
// process's (Embree's build thread included).
//   build/bench/bench_ray_index --benchmark_repetitions=3
#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "head_model.hpp"
#include "supports/embree_index.hpp"

namespace stiltwork::supports {
namespace {

using bench::HeadModel;

std::vector<SupportPoint> Points(Mesh& m) { return bench::HeadSupportPoints(m, true); }

struct Query {
    Vertex Start, Step, Origin;
    bool Any;  // DoesIntersectFcts rather than FirstHit
};

// Passes every query on to the octree and keeps it (head tasks run side by side).
class Recorder final : public RayIndex {
  public:
    explicit Recorder(std::unique_ptr<RayIndex> inner) : inner_(std::move(inner)) {}
    bool FirstHit(Vertex s, Vertex d, Vertex o, RayCast& c, Hit* h) const override {
        Keep({s, d, o, false});
        return inner_->FirstHit(s, d, o, c, h);
    }
    bool DoesIntersectFcts(Vertex s, Vertex d, Vertex o, RayCast& c) const override {
        Keep({s, d, o, true});
        return inner_->DoesIntersectFcts(s, d, o, c);
    }
    std::vector<Query> Queries;

  private:
    void Keep(const Query& q) const {
        std::lock_guard lock(mu_);
        const_cast<Recorder*>(this)->Queries.push_back(q);
    }
    std::unique_ptr<RayIndex> inner_;
    mutable std::mutex mu_;
};

const std::vector<Query>& PlannerQueries() {
    static std::vector<Query> q = [] {
        Mesh& m = HeadModel();
        AutoTree t(m, Points(m), 5, 0.2f, 0.2f, 0.5f, 0.2f, 1, 1.5f, 0.5f);
        auto rec = std::make_unique<Recorder>(std::make_unique<Octree>(m));
        Recorder* r = rec.get();
        t.Voxel = std::move(rec);
        t.RunSimpleSupport(true, true, true);
        return std::move(r->Queries);
    }();
    return q;
}

const Octree& TheOctree() {
    static Octree o(HeadModel());
    return o;
}
const EmbreeIndex& TheEmbree() {
    static EmbreeIndex e(HeadModel());
    return e;
}

// Replays the planner's queries; arg 0 = octree, 1 = Embree.
void BM_PlannerQueries(benchmark::State& state) {
    const auto& qs = PlannerQueries();
    const RayIndex& index = state.range(0) == 0 ? static_cast<const RayIndex&>(TheOctree()) : TheEmbree();
    RayCast rc(HeadModel(), FaceBoth);
    std::size_t hits = 0;
    for (auto _ : state)
        for (const Query& q : qs) {
            Hit h;
            hits += q.Any ? index.DoesIntersectFcts(q.Start, q.Step, q.Origin, rc)
                          : index.FirstHit(q.Start, q.Step, q.Origin, rc, &h);
        }
    state.SetItemsProcessed(std::int64_t(state.iterations() * qs.size()));
    state.counters["queries"] = double(qs.size());
    state.counters["hit_share"] = double(hits) / double(state.iterations() * qs.size());
}
BENCHMARK(BM_PlannerQueries)
    ->Arg(0)
    ->Arg(1)
    ->ArgNames({"embree"})
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);

// How each index's answers compare with the nearest hit of a cast against every triangle.
void BM_Correctness(benchmark::State& state) {
    const auto& qs = PlannerQueries();
    Mesh& m = HeadModel();
    RayCast rc(m, FaceBoth), full(m, FaceBoth);
    std::size_t farther[2] = {}, missed[2] = {}, extra[2] = {}, firsts = 0, hitting = 0;
    double worst[2] = {};
    for (auto _ : state)
        for (const Query& q : qs) {
            const auto& all = full.Cast(q.Origin, q.Step, 1e6f);
            const bool truth = !all.empty();
            hitting += truth;
            firsts += !q.Any;
            for (int k = 0; k < 2; k++) {
                const RayIndex& index = k == 0 ? static_cast<const RayIndex&>(TheOctree()) : TheEmbree();
                Hit h;
                bool got = q.Any ? index.DoesIntersectFcts(q.Start, q.Step, q.Origin, rc)
                                 : index.FirstHit(q.Start, q.Step, q.Origin, rc, &h);
                if (truth && !got) missed[k]++;
                if (!truth && got) extra[k]++;
                if (truth && got && !q.Any) {
                    double gap = h.Distance - all.front().Distance;
                    if (gap > 1e-3) {
                        farther[k]++;
                        worst[k] = std::max(worst[k], gap);
                    }
                }
            }
        }
    state.counters["queries"] = double(qs.size());
    state.counters["first_hit_queries"] = double(firsts);
    state.counters["hitting"] = double(hitting);
    state.counters["octree_farther"] = double(farther[0]);
    state.counters["octree_worst_mm"] = worst[0];
    state.counters["octree_missed"] = double(missed[0]);
    state.counters["octree_extra"] = double(extra[0]);
    state.counters["embree_farther"] = double(farther[1]);
    state.counters["embree_worst_mm"] = worst[1];
    state.counters["embree_missed"] = double(missed[1]);
    state.counters["embree_extra"] = double(extra[1]);
}
BENCHMARK(BM_Correctness)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_Build(benchmark::State& state) {
    Mesh& m = HeadModel();
    double bytes = 0;
    for (auto _ : state) {
        if (state.range(0) == 0) {
            Octree o(m);
            bytes = double(o.MemoryBytes());
        } else {
            EmbreeIndex e(m);
            bytes = double(e.PeakBytes());
        }
    }
    state.counters["index_MB"] = bytes / 1e6;
    state.counters["mesh_MB"] = double(m.SizeByte()) / 1e6;
}
BENCHMARK(BM_Build)->Arg(0)->Arg(1)->ArgNames({"embree"})->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

// The planner with bracing, on one worker, answering from each index (the tree builds Embree's
// index; the octree run builds the octree too).
void BM_Planner(benchmark::State& state) {
    Mesh& m = HeadModel();
    static auto pts = Points(m);
    std::size_t heads = 0, pillars = 0;
    for (auto _ : state) {
        AutoTree t(m, pts, 5, 0.2f, 0.2f, 0.5f, 0.2f, 1, 1.5f, 0.5f);
        if (state.range(0) == 0) t.Voxel = std::make_unique<Octree>(m);  // in place of Embree's
        t.Seats.Count = 1;
        t.RunSimpleSupport(true, true, true);
        heads = 0;
        for (const Head& h : t.Build.Heads) heads += h.IsValid();
        pillars = t.Build.Pillars.size();
    }
    state.counters["heads"] = double(heads);
    state.counters["pillars"] = double(pillars);
}
BENCHMARK(BM_Planner)->Arg(0)->Arg(1)->ArgNames({"embree"})->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace stiltwork::supports
BENCHMARK_MAIN();
