// Sending a sliced plate to a printer host, against the same package file posted whole in
// 64 KiB pieces with its length known (what the link and the host allow). Run by send_plate.sh,
// which slices a plate and starts the stand-in host:
//
//   STILTWORK_SEND_PLATE=/tmp/plate STILTWORK_SEND_HOST=127.0.0.1:PORT build/bench/bench_send
//
// The process's CPU time per send is reported beside the wall time ("cpu_s" counter).
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "plate/plate_package.hpp"
#include "printers/remote.hpp"

namespace {

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void BM_SliceSend(benchmark::State& state) {
    const std::string plate = Env("STILTWORK_SEND_PLATE"), host = Env("STILTWORK_SEND_HOST");
    if (plate.empty() || host.empty()) return state.SkipWithError("set STILTWORK_SEND_PLATE and STILTWORK_SEND_HOST");
    double cpu = 0;
    for (auto _ : state) {
        double before = CpuSeconds();
        stiltwork::printers::SliceSend(plate, host, 1, "bench/plate");
        cpu += CpuSeconds() - before;
    }
    state.counters["cpu_s"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
    state.counters["MB"] = double(stiltwork::printers::FolderSize(plate)) / 1e6;
}
BENCHMARK(BM_SliceSend)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();

// The package written to a file first, then posted in 64 KiB pieces with its length known.
void BM_PostPackageFile(benchmark::State& state) {
    const std::string plate = Env("STILTWORK_SEND_PLATE"), host = Env("STILTWORK_SEND_HOST");
    if (plate.empty() || host.empty()) return state.SkipWithError("set STILTWORK_SEND_PLATE and STILTWORK_SEND_HOST");
    const std::filesystem::path file = std::filesystem::temp_directory_path() / "bench-send-plate.vatrix";
    stiltwork::plate::WritePackage(plate, file.string());
    const std::string head =
        "--B\r\nContent-Disposition: form-data; name=\"Path\"\r\n\r\nbench/plate\r\n"
        "--B\r\nContent-Disposition: form-data; name=\"ProfileID\"\r\n\r\n1\r\n"
        "--B\r\nContent-Disposition: form-data; name=\"ZipFile\"; filename=\"plate.vatrix\"\r\n"
        "Content-Type: application/octet-stream\r\n\r\n";
    const std::string tail = "\r\n--B--\r\n";
    const std::size_t size = std::filesystem::file_size(file);
    double cpu = 0;
    for (auto _ : state) {
        double before = CpuSeconds();
        std::ifstream in(file, std::ios::binary);
        httplib::Client client("http://" + host);
        auto res = client.Post(
            "/plate/add", head.size() + size + tail.size(),
            [&](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                if (offset < head.size()) return sink.write(head.data() + offset, head.size() - offset);
                if (offset >= head.size() + size) return sink.write(tail.data(), tail.size());
                char buf[64 * 1024];
                in.read(buf, sizeof buf);
                return sink.write(buf, std::size_t(in.gcount()));
            },
            "multipart/form-data; boundary=B");
        if (!res || res->status != 200) state.SkipWithError("the host did not take the package");
        cpu += CpuSeconds() - before;
    }
    std::filesystem::remove(file);
    state.counters["cpu_s"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
    state.counters["MB"] = double(size) / 1e6;
}
BENCHMARK(BM_PostPackageFile)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
