#pragma once
// Readers of the two packed forms of a mesh (the raw form that crosses HTTP and the compressed
// form of mesh files). Both refuse malformed input with an Error: bad or overflowing block
// lengths, truncated bodies, partial triangles or vertices, and indices past the vertex list.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "geometry/tris.hpp"

namespace stiltwork::geometry {

// Largest inflated block of a compressed packed mesh (about 89 million triangles or vertices):
// far beyond any printable model, and small enough that a hostile file cannot exhaust memory.
inline constexpr std::size_t MaxPackedBlock = std::size_t(1) << 30;

// Reads a raw packed mesh, then SortVertexes and SortByZ.
Tris BufferParse(std::string_view bytes);
// Reads a compressed packed mesh as written by WritePack (already in sorted order).
Tris UnpackSorted(std::string_view bytes);

std::vector<Vertex> BytesArrayToVertex(std::string_view bytes);
std::vector<std::uint32_t> BytesArrayToUInt(std::string_view bytes);

}  // namespace stiltwork::geometry
