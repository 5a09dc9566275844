#pragma once
// Holes of a mesh: its border edges (edges without a neighbour) chained into loops, and the
// loops split into simple ones where two holes touch at a vertex.
#include <array>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "geometry/neighbor.hpp"
#include "geometry/tris.hpp"

namespace stiltwork::meshops {

// A directed border edge (corner k, corner k + 1 of its facet).
using BorderEdge = std::pair<std::uint32_t, std::uint32_t>;

// Every edge without a neighbour, in facet order then corner order.
std::vector<BorderEdge> FacetBorders(const geometry::Tris& mesh, const geometry::Neighbors& nbrs);

// Border edges chained end to end. A chain is started by the first remaining edge; then, again
// and again, the first remaining edge that fits either end (in either direction) is added,
// until the chain closes on itself (a closed chain lists its first vertex again at the end) or
// nothing fits. A chain through a vertex where holes touch (more than two border edges meet
// there) is cut into the simple closed loops it walks through; what remains open after the last
// loop is dropped.
std::vector<std::vector<std::uint32_t>> BorderChains(std::span<const BorderEdge> edges);

// A chain whose ends are the same vertex.
inline bool IsClosedChain(const std::vector<std::uint32_t>& chain) {
    return chain.size() > 1 && chain.front() == chain.back();
}
inline std::size_t ChainEdges(const std::vector<std::uint32_t>& chain) { return chain.empty() ? 0 : chain.size() - 1; }

// Minimum-area triangulation of a chain's polygon (its distinct vertices in chain order, closed
// from the last back to the first). Each triangle comes wound against the chain's direction, so
// it agrees with the facets whose border edges the chain follows. No vertex is added. Empty
// when the polygon cannot be covered without a triangle of no area.
std::vector<std::array<std::uint32_t, 3>> FillHoleLiepa(const geometry::Tris& mesh,
                                                        const std::vector<std::uint32_t>& chain);

}  // namespace stiltwork::meshops
