// Compressing one layer image as PNG image data: zlib's levels and strategies, libdeflate's
// levels, and both over a run-length shortcut, side by side on the same picture. A layer is
// mostly black with a few lit regions whose edges are anti-aliased; the picture here is a
// 2560 x 1440 8-bit gray layer with about 15 % lit (three ellipses, one with a hole, and a
// one-pixel gray ramp on every edge), the way a sliced head model's middle layer looks.
//
//   build/bench/bench_layer_png
//
// "MB/s" is layer bytes (with the filter byte per row) compressed per second; "out_KB" the
// compressed size. Every candidate produces a zlib stream that standard PNG readers accept.
// Layer files use RunDeflate, the fastest here.
#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <zlib.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/run_deflate.hpp"

namespace {

constexpr int kW = 2560, kH = 1440;

// Rows of the layer with their leading filter byte (0, None), as PNG compresses them.
const std::vector<std::uint8_t>& Rows() {
    static const std::vector<std::uint8_t> rows = [] {
        std::vector<std::uint8_t> out(std::size_t(kW + 1) * kH, 0);
        struct Ellipse {
            double cx, cy, rx, ry;
            bool hole;
        };
        const Ellipse shapes[] = {{900, 700, 420, 300, false},
                                  {900, 700, 150, 110, true},
                                  {1700, 500, 160, 260, false},
                                  {1800, 1100, 300, 140, false}};
        for (int y = 0; y < kH; ++y) {
            std::uint8_t* row = out.data() + std::size_t(y) * (kW + 1) + 1;
            for (int x = 0; x < kW; ++x) {
                double v = 0;
                for (const auto& e : shapes) {
                    const double dx = (x - e.cx) / e.rx, dy = (y - e.cy) / e.ry;
                    // Signed distance in pixels, roughly, for a one-pixel ramp.
                    const double d = (std::sqrt(dx * dx + dy * dy) - 1) * std::min(e.rx, e.ry);
                    const double cover = std::clamp(0.5 - d, 0.0, 1.0);
                    v = e.hole ? v * (1 - cover) : std::max(v, cover);
                }
                row[x] = std::uint8_t(std::lround(v * 255));
            }
        }
        return out;
    }();
    return rows;
}

void Report(benchmark::State& state, std::size_t out) {
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(Rows().size()));
    state.counters["out_KB"] = double(out) / 1024;
}

void Zlib(benchmark::State& state, int level, int strategy) {
    const auto& rows = Rows();
    std::vector<std::uint8_t> out(compressBound(uLong(rows.size())));
    std::size_t size = 0;
    for (auto _ : state) {
        z_stream z{};
        deflateInit2(&z, level, Z_DEFLATED, 15, 8, strategy);
        z.next_in = const_cast<std::uint8_t*>(rows.data());
        z.avail_in = uInt(rows.size());
        z.next_out = out.data();
        z.avail_out = uInt(out.size());
        deflate(&z, Z_FINISH);
        size = z.total_out;
        deflateEnd(&z);
        benchmark::DoNotOptimize(out.data());
    }
    Report(state, size);
}

void Libdeflate(benchmark::State& state, int level) {
    const auto& rows = Rows();
    libdeflate_compressor* c = libdeflate_alloc_compressor(level);
    std::vector<std::uint8_t> out(libdeflate_zlib_compress_bound(c, rows.size()));
    std::size_t size = 0;
    for (auto _ : state) {
        size = libdeflate_zlib_compress(c, rows.data(), rows.size(), out.data(), out.size());
        benchmark::DoNotOptimize(out.data());
    }
    libdeflate_free_compressor(c);
    Report(state, size);
}

// The run-length shortcut: runs found eight bytes at a time, one dynamic Huffman block.
void BM_RunDeflate(benchmark::State& state) {
    const auto& rows = Rows();
    std::size_t size = 0;
    for (auto _ : state) {
        stiltwork::core::RunDeflate d;
        d.Add(rows.data(), rows.size());
        size = d.Finish().size();
    }
    Report(state, size);
}
BENCHMARK(BM_RunDeflate)->Unit(benchmark::kMillisecond);

void BM_ZlibLevel1Default(benchmark::State& s) { Zlib(s, 1, Z_DEFAULT_STRATEGY); }
void BM_ZlibLevel1Rle(benchmark::State& s) { Zlib(s, 1, Z_RLE); }
void BM_ZlibLevel1Huffman(benchmark::State& s) { Zlib(s, 1, Z_HUFFMAN_ONLY); }
void BM_ZlibLevel6Default(benchmark::State& s) { Zlib(s, 6, Z_DEFAULT_STRATEGY); }
void BM_ZlibLevel6Rle(benchmark::State& s) { Zlib(s, 6, Z_RLE); }
void BM_Libdeflate1(benchmark::State& s) { Libdeflate(s, 1); }
void BM_Libdeflate3(benchmark::State& s) { Libdeflate(s, 3); }
void BM_Libdeflate6(benchmark::State& s) { Libdeflate(s, 6); }
BENCHMARK(BM_ZlibLevel1Default)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibLevel1Rle)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibLevel1Huffman)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibLevel6Default)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibLevel6Rle)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Libdeflate1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Libdeflate3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Libdeflate6)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
