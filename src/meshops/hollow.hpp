#pragma once
// Hollowing: a solid model becomes a shell of a given wall thickness. An inner surface, the
// outer one moved inward by the thickness, is added facing the cavity; optionally the cavity is
// filled with a gyroid lattice, cured in one piece with the wall: the inner surface is then the
// surface of the empty half of the gyroid within the cavity. The distance field and the mesher
// live in hollow_grid.cpp only, a module loaded the first time a model is hollowed (their
// library is slow to load and their headers slow to compile); this header is all the rest of
// the program sees.
#include <cstdint>

#include "core/job.hpp"
#include "geometry/mesh.hpp"

namespace stiltwork::meshops {

struct HollowSettings {
    float thicknessMM = 2;        // wall thickness (> 0)
    std::uint32_t precision = 3;  // 1 (draft) … 5 (finest)
    bool infill = false;          // fill the cavity with a gyroid lattice
};

// Mesher cells along the longest side of the inner surface's box, and lattice periods across
// it, by precision; 0 for a precision outside 1 to 5.
int HollowCells(std::uint32_t precision);
int InfillCycles(std::uint32_t precision);

// Throws Error before any work for a precision outside 1 to 5 or a thickness that is not a
// positive finite number.
void CheckHollowSettings(const HollowSettings& settings);

// The input facets and the inner surface wound towards the cavity (lowest corner first, sorted
// bottom-up). Throws Error when the wall leaves no cavity or the
// mesher gives nothing (too_large when the cells it would take are too many), and stops with
// Canceled once the work is cancelled.
geometry::Mesh Hollow(const geometry::Mesh& mesh, const HollowSettings& settings, jobs::Progress work = {});

}  // namespace stiltwork::meshops
