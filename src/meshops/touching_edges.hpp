#pragma once
// Edges where closed parts touch: an assembly of solids that meet along an edge (two gear teeth,
// a housing and its lid) shares that edge between four facets, or six, instead of two. Such an
// edge is sound when, going round it, the facets alternate in the way they run it: each part's
// two facets then enclose their own wedge of material, and the edge can be read as one proper
// edge per part. Only edges that cannot be read that way are faults worth tearing out.
#include <cstdint>
#include <span>
#include <vector>

#include "geometry/neighbor.hpp"
#include "geometry/tris.hpp"

namespace stiltwork::meshops {

// The facets around the edge (lo, hi) paired into the parts that meet there, or empty when they
// do not pair up: partner[i] is the position in `facets` of facet i's partner. A facet running
// the edge from lo to hi pairs with the facet just behind it going round the edge (right-hand
// about lo to hi), which must run the edge the other way: that is where its material lies.
std::vector<std::uint32_t> PairAroundEdge(const geometry::Tris& mesh, std::uint32_t lo, std::uint32_t hi,
                                          std::span<const std::uint32_t> facets);

// Links the facets of every touching edge (four or more facets that pair up) in the adjacency
// table, which leaves edges of more than two facets without neighbours. Returns the number of
// edges linked. Only slots without a neighbour are looked at.
std::uint32_t LinkTouchingEdges(const geometry::Tris& mesh, geometry::Neighbors& nbrs);

}  // namespace stiltwork::meshops
