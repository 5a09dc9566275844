// The floor of a slice job that writes a print file: what no slicer can do without. Every pixel
// of every layer is touched once (one picture per worker, lit rows written, as painting would)
// and read once (summed, as any encoder reads it), and a file of the print's size is written.
// On as many threads as there are cores; prints the CPU seconds of the process (user and
// system) and the wall-clock seconds.
//
//     build/bench/layer_floor WIDTH HEIGHT LAYERS OUTPUT_BYTES [LIT_SHARE]
//
// LIT_SHARE (default 0.5) is the share of each layer's rows written with light; the others are
// cleared as a reused picture would be.
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    auto s = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return s(u.ru_utime) + s(u.ru_stime);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: layer_floor WIDTH HEIGHT LAYERS OUTPUT_BYTES [LIT_SHARE]\n");
        return 2;
    }
    const std::size_t width = std::strtoull(argv[1], nullptr, 10), height = std::strtoull(argv[2], nullptr, 10);
    const int layers = std::atoi(argv[3]);
    const std::size_t output = std::strtoull(argv[4], nullptr, 10);
    const double lit = argc > 5 ? std::atof(argv[5]) : 0.5;
    const auto started = std::chrono::steady_clock::now();
    const double cpu0 = CpuSeconds();

    const int workers = std::max(1u, std::thread::hardware_concurrency());
    std::atomic<int> next{0};
    std::atomic<std::uint64_t> checksum{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < workers; ++w) {
        threads.emplace_back([&] {
            std::vector<std::uint8_t> picture(width * height);
            for (int layer = next++; layer < layers; layer = next++) {
                // Touch: the lit rows are written, the rest cleared.
                const std::size_t litRows = std::size_t(double(height) * lit);
                std::memset(picture.data(), 255, litRows * width);
                std::memset(picture.data() + litRows * width, 0, (height - litRows) * width);
                // Read: every pixel once.
                std::uint64_t sum = 0;
                const std::uint64_t* words = reinterpret_cast<const std::uint64_t*>(picture.data());
                for (std::size_t i = 0; i < picture.size() / 8; ++i) sum += words[i] & 0x0101010101010101ull;
                checksum += sum;
            }
        });
    }
    for (auto& t : threads) t.join();

    // Write: the print file's bytes.
    const char* path = "layer_floor.out";
    std::FILE* f = std::fopen(path, "wb");
    if (!f) return 1;
    std::vector<char> block(1 << 20, 1);
    for (std::size_t done = 0; done < output; done += block.size())
        std::fwrite(block.data(), 1, std::min(block.size(), output - done), f);
    std::fclose(f);
    std::remove(path);

    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("floor: %zu x %zu, %d layers, %.1f MB written: %.2f CPU s, %.2f s (checksum %llu)\n", width, height,
                layers, double(output) / 1e6, CpuSeconds() - cpu0, wall,
                static_cast<unsigned long long>(checksum.load() & 0xff));
    return 0;
}
