#pragma once
// Meshes for the repair tests: a finely divided box (so a missing or flipped facet sits among
// neighbours like on a real model) and the edits that break it.
#include <array>
#include <filesystem>
#include <functional>

#include "geometry/mesh.hpp"
#include "geometry/shapes.hpp"

namespace stiltwork::meshops::testing {

using geometry::Mesh;
using geometry::Vertex;
using geometry::testing::GridBox;

// Appends a facet over existing vertex indices.
inline void AddFacet(Mesh& m, std::uint32_t a, std::uint32_t b, std::uint32_t c) { m.T.insert(m.T.end(), {a, b, c}); }

// Appends another mesh with its own vertices.
inline void Append(Mesh& m, const Mesh& other) {
    std::uint32_t base = m.VertexCount();
    m.V.insert(m.V.end(), other.V.begin(), other.V.end());
    for (std::uint32_t i : other.T) m.T.push_back(i + base);
}

// A model file read as an upload is: welded, lowest corner first, sorted bottom-up.
Mesh LoadModel(const std::filesystem::path& path);

// The facet of m nearest the middle of the top face.
std::uint32_t TopFacet(const Mesh& m);

}  // namespace stiltwork::meshops::testing
