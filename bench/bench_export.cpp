// A plate's print description for its print files (and its print time), built directly as the
// archive text reads back, beside the same description written as that text and parsed again,
// which is how it was made before. Plates of 2 000 and 20 000 layers, one description an
// iteration.
//   build/bench/bench_export --benchmark_repetitions=3
#include <benchmark/benchmark.h>

#include "export/exporter.hpp"
#include "printfile/uvj/uvj_config.hpp"

namespace stiltwork::exporter {
namespace {

struct Records {
    plate::PlateStruct plate;
    slicer::Options options;
    plate::Configuration machine;
    plate::profile::Struct profile;

    explicit Records(int layers) {
        plate.LayersCount = layers;
        machine.ProjectorWidth = 11520;
        machine.ProjectorHeight = 5120;
        machine.XYRes = 19;
        machine.YRes = 24;
        profile.Depth = 50;
        profile.CureTime = 2.3;
        profile.SupportCureTime = 30;
        profile.SupportLayerNumber = 5;
        profile.WaitHeight = 6.5;
        profile.LiftSpeed = 65;
        profile.RetractSpeed = 150;
        profile.Title = "Grey resin";
        profile.ResinPrice = 29.9;
    }
    PlateView View() const { return {plate, options, machine, profile}; }
};

void BM_PrintDescription(benchmark::State& state) {
    const Records r(int(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(PrintDescription(r.View()));
}

void BM_PrintDescriptionThroughText(benchmark::State& state) {
    const Records r(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(
            printfile::uvj::ConfigFromJson(printfile::uvj::ConfigToJson(MakeConfig(r.View())).dump(2) + "\n"));
}

BENCHMARK(BM_PrintDescription)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PrintDescriptionThroughText)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace stiltwork::exporter

BENCHMARK_MAIN();
