// Writes a finely divided torus as binary STL with a share of its facets deleted and another
// share flipped: a large broken model for the repair comparisons (repair_vs_admesh.sh).
//
//   make_broken_torus OUT.stl [FACETS=2000000] [DELETED=0.01] [FLIPPED=0.01]
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: make_broken_torus OUT.stl [FACETS] [DELETED] [FLIPPED]\n");
        return 2;
    }
    long facets = argc > 2 ? std::atol(argv[2]) : 2000000;
    double deleted = argc > 3 ? std::atof(argv[3]) : 0.01, flipped = argc > 4 ? std::atof(argv[4]) : 0.01;
    // 2 facets per cell, four times as many cells around the ring as around the tube.
    long nv = std::lround(std::sqrt(facets / 8.0)), nu = 4 * nv;
    const double R = 30, r = 10, pi = 3.14159265358979;
    auto point = [&](long i, long j) {
        double u = 2 * pi * double(i % nu) / double(nu), v = 2 * pi * double(j % nv) / double(nv);
        return std::array<float, 3>{float((R + r * std::cos(v)) * std::cos(u)),
                                    float((R + r * std::cos(v)) * std::sin(u)), float(r * std::sin(v) + r)};
    };
    std::mt19937 rng(13);
    std::uniform_real_distribution<double> dice(0, 1);
    std::vector<std::array<std::array<float, 3>, 3>> out;
    out.reserve(std::size_t(2 * nu * nv));
    for (long i = 0; i < nu; ++i) {
        for (long j = 0; j < nv; ++j) {
            auto a = point(i, j), b = point(i + 1, j), c = point(i + 1, j + 1), d = point(i, j + 1);
            for (auto t :
                 {std::array<std::array<float, 3>, 3>{a, b, c}, std::array<std::array<float, 3>, 3>{a, c, d}}) {
                double roll = dice(rng);
                if (roll < deleted) continue;
                if (roll < deleted + flipped) std::swap(t[1], t[2]);
                out.push_back(t);
            }
        }
    }
    std::ofstream f(argv[1], std::ios::binary);
    char header[80] = "broken torus";
    f.write(header, 80);
    std::uint32_t n = std::uint32_t(out.size());
    f.write(reinterpret_cast<const char*>(&n), 4);
    for (const auto& t : out) {
        float normal[3] = {0, 0, 0};
        f.write(reinterpret_cast<const char*>(normal), 12);
        for (const auto& p : t) f.write(reinterpret_cast<const char*>(p.data()), 12);
        std::uint16_t attr = 0;
        f.write(reinterpret_cast<const char*>(&attr), 2);
    }
    std::fprintf(stderr, "%s: %u facets (%ld around, %ld across)\n", argv[1], n, nu, nv);
    return f ? 0 : 1;
}
