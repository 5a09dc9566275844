#pragma once
// Facet winding across shared edges: connected components over the adjacency table, and within
// each component the two orientation classes (facets that agree with the component's first
// facet, and facets that run their shared edges against it). Shared by the repairer, which
// flips one class, and the health check, which only counts.
#include <cstdint>
#include <span>
#include <vector>

#include "geometry/neighbor.hpp"
#include "geometry/tris.hpp"

namespace stiltwork::meshops {

// Neighbouring facets f and g run their shared edge the same way (one of them is wound against
// the other): some corner of f and some corner of g name the same vertex, and the corners after
// them, or the corners after those, also name the same vertex.
bool RunSameWay(const geometry::Tris& mesh, std::uint32_t f, std::uint32_t g);

// No facet runs a shared edge the same way as its neighbour.
bool EvalNrml(const geometry::Tris& mesh, const geometry::Neighbors& nbrs);

struct Windings {
    std::uint32_t count = 0;               // components
    std::vector<std::uint32_t> component;  // per facet
    std::vector<std::int8_t> cls;          // per facet: +1 with the component's first facet, -1 against
    std::vector<std::uint32_t> order;      // facets component by component, breadth-first
    std::vector<std::uint32_t> start;      // component c is order[start[c] .. start[c + 1])
    std::vector<std::uint32_t> minority;   // per component: facets of the smaller class
};

// One breadth-first search per component from its lowest-numbered facet; a facet takes the
// class of the facet it was first reached from, or the opposite class when their shared edge
// runs the same way in both.
Windings ClassifyWindings(const geometry::Tris& mesh, const geometry::Neighbors& nbrs);

// The facets of each component's smaller class (the class without the first facet on a tie):
// flipping them keeps the winding that most of the component already has.
std::vector<std::uint32_t> FacetsToFlip(const Windings& w);

// Six times the signed volume enclosed by the listed facets (positive for outward winding);
// flipped[f] reverses facet f when given.
double SignedVolume6(const geometry::Tris& mesh, std::span<const std::uint32_t> facets,
                     const std::vector<std::int8_t>* flipped = nullptr);

// Component c has a neighbour across every edge of every facet.
bool IsClosed(const geometry::Neighbors& nbrs, const Windings& w, std::uint32_t c);

// Per component: a closed part wound inward that lies inside a closed part wound outward. That is
// the cavity of a hollowed model, which must face inward, not a part turned inside out.
std::vector<bool> Cavities(const geometry::Tris& mesh, const geometry::Neighbors& nbrs, const Windings& w,
                           const std::vector<std::int8_t>* flipped = nullptr);

}  // namespace stiltwork::meshops
