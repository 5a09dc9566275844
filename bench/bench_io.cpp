// Model reading speed: binary STL with welding and SortByZ on a real scan (head.stl) and on a
// generated 2,000,000-facet surface, and ASCII STL on a real model.
//
//   build/bench/bench_io --benchmark_filter=Stl
//
// "facets/s" is the reading rate; "mesh_MB" the final index and vertex lists; "rss_MB" the
// process's peak resident memory so far (run one benchmark alone for a clean figure).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/log.hpp"
#include "io/reader.hpp"
#include "io/stl.hpp"

namespace {

namespace fs = std::filesystem;
using namespace stiltwork;

const fs::path kOcct = "/usr/share/opencascade/data/stl";

// A wavy height field of 1000 x 1000 cells, two facets per cell: 2,000,000 facets that share
// their corners the way scanned and modelled surfaces do.
class GeneratedModel {
  public:
    GeneratedModel() {
        dir_ = fs::temp_directory_path() / ("stiltwork-bench-io-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        path_ = dir_ / "surface.stl";
        constexpr int n = 1000;
        std::ofstream out(path_, std::ios::binary);
        std::string header(80, '\0');
        out.write(header.data(), 80);
        std::uint32_t count = 2u * n * n;
        out.write(reinterpret_cast<const char*>(&count), 4);
        auto z = [](int i, int j) { return float(5 + 3 * std::sin(i * 0.05) * std::cos(j * 0.03)); };
        auto put = [&](int i, int j) {
            float v[3] = {i * 0.1f, j * 0.1f, z(i, j)};
            out.write(reinterpret_cast<const char*>(v), 12);
        };
        char zeros[12] = {};
        for (int i = 0; i < n; ++i) {
            for (int j = 0; j < n; ++j) {
                out.write(zeros, 12);
                put(i, j), put(i + 1, j), put(i + 1, j + 1);
                out.write(zeros, 2);
                out.write(zeros, 12);
                put(i, j), put(i + 1, j + 1), put(i, j + 1);
                out.write(zeros, 2);
            }
        }
    }
    ~GeneratedModel() {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    const fs::path& path() const { return path_; }

  private:
    fs::path dir_;
    fs::path path_;
};

double PeakRssMB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;
}

void ReadStl(benchmark::State& state, const fs::path& path) {
    static std::FILE* quiet = std::fopen("/dev/null", "w");
    log::SetOutput(quiet);
    std::uint64_t facets = 0, bytes = 0;
    for (auto _ : state) {
        io::Reader reader = io::FileReader(path.string());
        io::stl::STL mesh = io::stl::Parse(reader);
        mesh.SortByZ();
        facets += mesh.Count();
        bytes = mesh.SizeByte();
        benchmark::DoNotOptimize(mesh.T.data());
    }
    state.counters["facets/s"] = benchmark::Counter(double(facets), benchmark::Counter::kIsRate);
    state.counters["mesh_MB"] = double(bytes) / 1e6;
    state.counters["rss_MB"] = PeakRssMB();
    log::SetOutput(stderr);
}

void BM_StlBinaryHead(benchmark::State& state) { ReadStl(state, kOcct / "head.stl"); }
BENCHMARK(BM_StlBinaryHead)->Unit(benchmark::kMillisecond)->MinTime(2);

void BM_StlBinaryGenerated2M(benchmark::State& state) {
    static GeneratedModel model;
    ReadStl(state, model.path());
}
BENCHMARK(BM_StlBinaryGenerated2M)->Unit(benchmark::kMillisecond)->MinTime(3);

void BM_StlAsciiBearing(benchmark::State& state) { ReadStl(state, kOcct / "bearing.stl"); }
BENCHMARK(BM_StlAsciiBearing)->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace

BENCHMARK_MAIN();
