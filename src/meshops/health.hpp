#pragma once
// The health check of a model: what the repairer would change, counted without changing the
// mesh. Cheap enough to run on every model that is opened (linear in the facet count).
#include <nlohmann/json.hpp>

#include <cstdint>

#include "geometry/tris.hpp"

namespace stiltwork::meshops {

struct Health {
    std::uint32_t Facets = 0;
    std::uint32_t Vertices = 0;
    std::uint32_t Parts = 0;             // connected components
    std::uint32_t OpenEdges = 0;         // edges of one facet only
    std::uint32_t Holes = 0;             // border loops the repairer closes (at most the threshold)
    std::uint32_t LargeHoles = 0;        // border loops it leaves open
    std::uint32_t NonManifoldEdges = 0;  // edges shared by three facets or more that do not pair up
    std::uint32_t TouchingEdges = 0;     // edges where closed parts touch (sound: see touching_edges)
    std::uint32_t FlippedFacets = 0;     // facets wound against most of their part
    std::uint32_t InsideOutParts = 0;    // closed parts wound inward
    std::uint32_t DegenerateFacets = 0;  // zero area or two equal corners
    std::uint32_t DuplicateFacets = 0;

    // Nothing for the repairer to do.
    bool OK() const;
    // Slicing as it stands leaves gaps or empty space: open edges or inside-out parts.
    bool SliceRisk() const { return OpenEdges > 0 || InsideOutParts > 0 || FlippedFacets > 0; }
};

Health CheckHealth(const geometry::Tris& mesh, std::uint32_t holeThreshold = 0);

// {"OK": …, "Facets": …, …} with every count.
nlohmann::ordered_json ToJSON(const Health& health);

}  // namespace stiltwork::meshops
