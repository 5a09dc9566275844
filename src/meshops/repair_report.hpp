#pragma once
// What a repair changed, step by step: the figures the command line prints and the route logs.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace stiltwork::meshops {

struct RepairReport {
    std::uint32_t NonManifoldFacets = 0;  // facets removed from edges shared by three or more
    std::uint32_t OutOfRangeFacets = 0;   // facets naming vertices that do not exist
    std::uint32_t FlippedFacets = 0;      // facets turned to agree with their neighbours
    std::uint32_t CollapsedFacets = 0;    // facets with two equal corners removed
    std::uint32_t DegenerateFacets = 0;   // zero-area facets removed
    std::uint32_t EdgeFlips = 0;          // zero-area facets mended by flipping their long edge
    std::uint32_t DuplicateFacets = 0;
    std::uint32_t UnreferencedVertices = 0;
    std::uint32_t HolesFilled = 0;
    std::uint32_t HoleFacets = 0;      // facets added to fill them
    std::uint32_t HolesLeftOpen = 0;   // longer than the threshold
    std::uint32_t InsideOutParts = 0;  // closed parts turned outside in
    std::uint32_t InsideOutFacets = 0;

    bool Changed() const;
    // One line per step: "step: count".
    std::vector<std::string> Lines() const;
};

nlohmann::ordered_json ToJSON(const RepairReport& report);

}  // namespace stiltwork::meshops
