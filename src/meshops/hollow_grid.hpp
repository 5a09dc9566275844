#pragma once
// What hollowing passes its distance grid and what the grid answers. The grid (hollow_grid.cpp)
// is the only code that uses the grid library, whose loading binds tens of thousands of symbols:
// it is built as a module of its own, embedded in the executable and loaded the first time a
// model is hollowed (hollow.cpp). Only plain values cross: the module calls none of the
// editor's code, so the executable exports nothing to it, and nothing thrown crosses either.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "geometry/vertex.hpp"

namespace stiltwork::meshops {

enum class HollowGridStatus : int {
    Done,            // the inner surface is in the answer (empty when the mesher found no point)
    NoCavity,        // no cell lies deeper than the wall
    LatticeTooThin,  // the cavity is flat along an axis, so it takes no lattice
    Stopped,         // `stopped` said so
    OutOfMemory,
    Failed,  // the grid library failed; `error` says why
};

struct HollowGridJob {
    // The model's corners and its facets (three corner indices each); only the facets listed in
    // `facets` (those with an area) enter the distance field.
    const geometry::Vertex* corners = nullptr;
    std::size_t cornerCount = 0;
    const std::uint32_t* triangles = nullptr;
    const std::uint32_t* facets = nullptr;
    std::size_t facetCount = 0;
    float low[3] = {}, high[3] = {};  // the model's box

    double voxel = 0;      // the cell's side, mm
    float band = 0;        // how far distances reach from the surface, cells
    float closing = 0;     // gaps narrower than twice this are bridged, mm
    int pad = 0;           // cells around the model's box
    double thickness = 0;  // the wall, mm
    int cycles = 0;        // lattice periods across the cavity; 0 for none

    // Asked between steps and from the grid library's own threads (so it must be safe to call
    // from several at once): true once the work is to stop. `reached` reports the fraction done.
    bool (*stopped)(void* context) = nullptr;
    void (*reached)(void* context, double fraction) = nullptr;
    void* context = nullptr;

    // The answer: the inner surface's corners and its triangles (three corner indices each, the
    // mesher's quads split along their shorter diagonal), wound as the mesher gives them.
    std::vector<geometry::Vertex> points;
    std::vector<std::uint32_t> inner;
    std::string error;
};

// The module's one entry, found by this unmangled name.
using HollowGridEntry = HollowGridStatus (*)(HollowGridJob& job);
inline constexpr const char* kHollowGridEntry = "StiltworkHollowGrid";

}  // namespace stiltwork::meshops
