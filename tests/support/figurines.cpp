/*
 * Unpacks one mesh from an archive through a pipe, parses its text, then turns, scales and places
 * it as plain triangles. The STL writer builds on that list and takes an empty one as failure,
 * before it opens the output file. Nothing is cached, so each call unpacks the mesh again.
 */
#include "support/figurines.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace stiltwork::testing {

std::vector<std::array<float, 9>> FigurineTriangles(const std::string& name, bool lying) {
    const char* archive = "/usr/share/doc/libcgal-dev/data.tar.gz";
    std::vector<std::array<float, 9>> out;
    if (!std::filesystem::exists(archive)) return out;
    std::string cmd = std::string("tar -xzOf ") + archive + " data/meshes/" + name + ".off 2>/dev/null";
    std::FILE* pipe = popen(cmd.c_str(), "r");
    if (!pipe) return out;
    std::string text;
    char buf[65536];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) text.append(buf, n);
    pclose(pipe);
    std::istringstream in(text);
    std::string word;
    in >> word;
    if (word != "OFF") return out;
    std::size_t nv = 0, nf = 0, ne = 0;
    in >> nv >> nf >> ne;
    std::vector<std::array<float, 3>> v(nv);
    for (auto& p : v) {
        float x, y, z;
        in >> x >> y >> z;
        // Turning keeps the winding of the faces, where swapping Y and Z alone would mirror them:
        // (0, 1, 0) becomes (0, 0, 1), and (0, 0, 1) becomes (0, -1, 0).
        p = lying ? std::array<float, 3>{x, y, z} : std::array<float, 3>{x, -z, y};  // a turn about X
    }
    std::array<float, 3> lo{1e30f, 1e30f, 1e30f}, hi{-1e30f, -1e30f, -1e30f};
    for (const auto& p : v)
        for (int i = 0; i < 3; i++) lo[i] = std::min(lo[i], p[i]), hi[i] = std::max(hi[i], p[i]);
    const float s = 40 / std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]});
    auto placed = [&](std::size_t i, int c) {
        return c == 2 ? (v[i][2] - lo[2]) * s : (v[i][c] - (lo[c] + hi[c]) / 2) * s;
    };
    for (std::size_t f = 0; f < nf && in; f++) {
        std::size_t k = 0;
        in >> k;
        std::vector<std::size_t> idx(k);
        for (auto& i : idx) in >> i;
        // Splits a face into a fan around its first corner: 0 1 2 3 gives 0 1 2 and 0 2 3. Writing
        // i + 1 < k avoids the unsigned wrap of k - 1 when k is 0.
        for (std::size_t i = 1; i + 1 < k; i++) {
            std::array<float, 9> t;
            const std::size_t c[3] = {idx[0], idx[i], idx[i + 1]};
            for (int q = 0; q < 3; q++)
                for (int a = 0; a < 3; a++) t[3 * q + a] = c[q] < nv ? placed(c[q], a) : 0;
            out.push_back(t);
        }
    }
    // A read that failed midway drops the triangles gathered so far, so callers never get part of
    // a mesh.
    if (!in) out.clear();
    return out;
}

bool WriteFigurineSTL(const std::string& name, bool lying, const std::filesystem::path& path) {
    auto tris = FigurineTriangles(name, lying);
    if (tris.empty()) return false;
    std::ofstream stl(path, std::ios::binary);
    char header[80] = {};
    stl.write(header, 80);
    std::uint32_t n = std::uint32_t(tris.size());
    stl.write(reinterpret_cast<const char*>(&n), 4);
    for (const auto& t : tris) {
        // The first three floats, the normal, stay zero; with the two bytes after them a record
        // takes 50 bytes.
        float rec[12] = {};
        std::copy(t.begin(), t.end(), rec + 3);
        stl.write(reinterpret_cast<const char*>(rec), sizeof rec);
        stl.write("\0\0", 2);
    }
    return bool(stl);
}

}  // namespace stiltwork::testing
