/*
 * Turns lists of triangles into the bytes of an STL file, binary or text, for tests to feed to a
 * reader. Both writers emit corners in the order given and put a zero normal on every facet. The
 * cube gives them a closed model with known counts and bounds.
 */
#pragma once
// Small models written byte by byte in the tests, independent of the writers under test.
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace stiltwork::testing {

using Facet = std::array<std::array<float, 3>, 3>;

// Copies the float in the host's byte order, which matches STL's little-endian layout on a
// little-endian machine.
inline void AppendF32(std::string& out, float f) {
    char b[4];
    std::memcpy(b, &f, 4);
    out.append(b, 4);
}

// UINT32_MAX stands for the real number of facets; another count is written unchanged, so a test
// can announce more triangles than follow.
inline std::string BinarySTL(const std::vector<Facet>& facets, std::string header = "",
                             std::uint32_t count = UINT32_MAX) {
    // The header is exactly 80 bytes: shorter text is padded with zeros, longer text is cut.
    header.resize(80, '\0');
    std::string out = header;
    std::uint32_t n = count == UINT32_MAX ? std::uint32_t(facets.size()) : count;
    out.append(reinterpret_cast<const char*>(&n), 4);
    for (const auto& f : facets) {
        for (int i = 0; i < 3; ++i) AppendF32(out, 0);
        for (const auto& c : f)
            for (float v : c) AppendF32(out, v);
        // Two attribute bytes complete a 50-byte record (12 + 36 + 2), so two facets make 84 + 100
        // = 184 bytes.
        out.append(2, '\0');
    }
    return out;
}

inline std::string AsciiSTL(const std::vector<Facet>& facets, const std::string& name = "model") {
    std::string out = "solid " + name + "\n";
    for (const auto& f : facets) {
        out += "  facet normal 0 0 0\n    outer loop\n";
        for (const auto& c : f)
            out +=
                "      vertex " + std::to_string(c[0]) + " " + std::to_string(c[1]) + " " + std::to_string(c[2]) + "\n";
        out += "    endloop\n  endfacet\n";
    }
    return out + "endsolid " + name + "\n";
}

// The unit cube as 12 outward facets.
inline std::vector<Facet> Cube(float s = 1) {
    auto p = [s](int x, int y, int z) { return std::array<float, 3>{x * s, y * s, z * s}; };
    return {
        {p(0, 0, 0), p(0, 1, 0), p(1, 1, 0)}, {p(0, 0, 0), p(1, 1, 0), p(1, 0, 0)},  // bottom
        {p(0, 0, 1), p(1, 0, 1), p(1, 1, 1)}, {p(0, 0, 1), p(1, 1, 1), p(0, 1, 1)},  // top
        {p(0, 0, 0), p(1, 0, 0), p(1, 0, 1)}, {p(0, 0, 0), p(1, 0, 1), p(0, 0, 1)},  // front
        {p(0, 1, 0), p(0, 1, 1), p(1, 1, 1)}, {p(0, 1, 0), p(1, 1, 1), p(1, 1, 0)},  // back
        {p(0, 0, 0), p(0, 0, 1), p(0, 1, 1)}, {p(0, 0, 0), p(0, 1, 1), p(0, 1, 0)},  // left
        {p(1, 0, 0), p(1, 1, 0), p(1, 1, 1)}, {p(1, 0, 0), p(1, 1, 1), p(1, 0, 1)},  // right
    };
}

}  // namespace stiltwork::testing
