// Converting the vendor file stairs.ctb (1440 x 2560, 400 layers) into every format of the
// print-file library, the way the export pipeline does: the source stays compressed and each
// layer is decoded on a worker when the writer needs it. One iteration reads the source and
// writes the whole output file into a temporary folder.
//   build/bench/bench_printfile --benchmark_repetitions=3
// The fixture is found through $STILTWORK_SHARED, else in ../shared beside the project.
#include <benchmark/benchmark.h>

#include "printfile/ctb/ctb_rle.hpp"
#include "printfile/goo/goo_rle.hpp"
#include "printfile/phz/row_rle.hpp"
#include "printfile/registry.hpp"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace stiltwork::printfile {
namespace {

namespace fs = std::filesystem;

// An empty STILTWORK_SHARED counts as unset. The fallback starts from this source file's path as
// the compiler saw it and climbs out of bench and then out of the project, so it breaks if the
// binary runs where that path no longer leads to the sources.
std::string Stairs() {
    const char* shared = std::getenv("STILTWORK_SHARED");
    fs::path root = shared && *shared ? fs::path(shared) : fs::path(__FILE__).parent_path() / ".." / ".." / "shared";
    return (root / "fixtures" / "stairs.ctb").string();
}

// Made once, on the first call. The folder name is fixed, so a later run writes over the files of
// an earlier one, and two runs at the same time would write to the same files.
fs::path OutputDir() {
    static const fs::path dir = [] {
        fs::path d = fs::temp_directory_path() / "stiltwork-bench-printfile";
        fs::create_directories(d);
        return d;
    }();
    return dir;
}

// Builds the argument chain as source, output, then the options, which therefore follow the output
// they belong to. The output has its own folder, so converting to .ctb does not overwrite the
// source of the same name.
void Convert(benchmark::State& state, const std::string& extension, std::vector<std::string> options) {
    const std::string output = (OutputDir() / ("stairs" + extension)).string();
    std::vector<std::string> chain = {Stairs(), output};
    chain.insert(chain.end(), options.begin(), options.end());
    for (auto _ : state) ConvertChain(chain);
    // 400 is the layer count of stairs.ctb and has to change with the fixture. Ten iterations in
    // two seconds give 2000 layers/s.
    state.counters["layers/s"] = benchmark::Counter(400.0 * state.iterations(), benchmark::Counter::kIsRate);
    // Read after the loop, so this is the size of the file the last iteration left.
    state.counters["output MB"] = static_cast<double>(fs::file_size(output)) / 1e6;
}

void BM_DecodeStairsLayers(benchmark::State& state) {
    // Opened before the loop, so the timing covers LayerImage and not opening the file.
    auto print = NewFormat(Stairs(), {}).Printable();
    for (auto _ : state) {
        for (int i = 0; i < 400; ++i) benchmark::DoNotOptimize(print->LayerImage(i));
    }
    state.counters["layers/s"] = benchmark::Counter(400.0 * state.iterations(), benchmark::Counter::kIsRate);
}

// Layer 0 is decoded once before the loop, which leaves the encoder alone in the timing. The two
// benchmarks below do the same with their own encoders.
void BM_EncodeRowCodeLayer(benchmark::State& state) {
    auto print = NewFormat(Stairs(), {}).Printable();
    const GrayImage layer = print->LayerImage(0);
    for (auto _ : state) benchmark::DoNotOptimize(phz::EncodeRows(layer));
}

void BM_EncodeCtbLayer(benchmark::State& state) {
    auto print = NewFormat(Stairs(), {}).Printable();
    const GrayImage layer = print->LayerImage(0);
    for (auto _ : state) benchmark::DoNotOptimize(ctb::EncodeLayer(layer));
}

void BM_EncodeGooLayer(benchmark::State& state) {
    auto print = NewFormat(Stairs(), {}).Printable();
    const GrayImage layer = print->LayerImage(0);
    for (auto _ : state) benchmark::DoNotOptimize(goo::EncodeLayer(layer));
}

// A layer of a 12K screen (11520 x 5120) with 24 discs of 8 mm whose edges are anti-aliased over
// two pixels, as a plate of figurines lights it.
const GrayImage& TwelveKLayer() {
    static const GrayImage image = [] {
        GrayImage g(11520, 5120);
        // In pixels along x: 8 mm at 0.019 mm a pixel is about 421.
        const double radius = 8.0 / 0.019;
        for (int disc = 0; disc < 24; ++disc) {
            // Six columns by four rows. Centres run from 900 to 9900 across and 700 to 4300 down,
            // so with radius and margin the boxes span x 476 to 10323 and y 276 to 4723. They stay
            // inside the image, which the unchecked pixel writes below rely on, and do not
            // overlap.
            const double cx = 900 + (disc % 6) * 1800.0, cy = 700 + (disc / 6) * 1200.0;
            for (int y = int(cy - radius - 2); y <= int(cy + radius + 2); ++y) {
                for (int x = int(cx - radius - 2); x <= int(cx + radius + 2); ++x) {
                    // Pixels are taller than wide, 24 to 19, so the row distance is stretched into
                    // x pixels first. A disc thus reaches about 333 rows from its centre but 421
                    // columns.
                    const double d = radius - std::hypot(x - cx, (y - cy) * 24.0 / 19.0);
                    // The edge ramp: one pixel outside gives 0, the edge itself 0.5 (stored as
                    // 128), one pixel inside 1.
                    const double cover = std::clamp(d / 2 + 0.5, 0.0, 1.0);
                    if (cover > 0) g.pixels[size_t(y) * g.width + x] = std::uint8_t(std::lround(cover * 255));
                }
            }
        }
        return g;
    }();
    return image;
}

void BM_Encode12kLayer(benchmark::State& state, bool gooCode) {
    const GrayImage& layer = TwelveKLayer();
    size_t bytes = 0;
    for (auto _ : state) {
        if (gooCode) bytes = goo::EncodeLayer(layer).data.size();
        else bytes = ctb::EncodeLayer(layer).data.size();
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["MB"] = double(bytes) / 1e6;
    // The rate counts the raw pixels taken in, while "MB" above is the encoded size.
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(layer.pixels.size()));
}

void BM_DecodeGoo12kLayer(benchmark::State& state) {
    const GrayImage& layer = TwelveKLayer();
    // Encoded once outside the loop. The rate below counts decoded pixels, so it compares directly
    // with the encoding benchmark.
    const Bytes data = goo::EncodeLayer(layer).data;
    for (auto _ : state) benchmark::DoNotOptimize(goo::DecodeLayer(data, layer.width, layer.height));
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(layer.pixels.size()));
}

}  // namespace

BENCHMARK(BM_DecodeStairsLayers)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeCtbLayer)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EncodeGooLayer)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Encode12kLayer, ctb, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Encode12kLayer, goo, true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeGoo12kLayer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeRowCodeLayer)->Unit(benchmark::kMicrosecond);
// Wall time is used for the conversions because layers are decoded on workers, whose CPU time the
// calling thread's clock would miss.
BENCHMARK_CAPTURE(Convert, uvj, ".uvj", {})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Convert, ctb_v3, ".ctb", {})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Convert, goo, ".goo", {})->Unit(benchmark::kMillisecond)->UseRealTime();
// Writes the same stairs.ctb as the ctb_v3 run, replacing it.
BENCHMARK_CAPTURE(Convert, ctb_v2, ".ctb", {"--version=2"})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Convert, cbddlp, ".cbddlp", {})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Convert, cbddlp_aa8, ".cbddlp", {"--anti-alias=8"})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Convert, photon, ".photon", {})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Convert, pws, ".pws", {})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Convert, pw0, ".pw0", {})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Convert, sl1, ".sl1", {})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Convert, phz, ".phz", {})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Convert, phz_seed, ".phz", {"--encryption-seed=0x5EED"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(Convert, fdg_v2, ".fdg", {})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Convert, fdg_v3, ".fdg", {"--version=3"})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Convert, lgs, ".lgs", {})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Convert, cws, ".cws", {})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Convert, zip, ".zip", {})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Convert, zcodex, ".zcodex", {})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace stiltwork::printfile

BENCHMARK_MAIN();
