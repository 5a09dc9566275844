#pragma once
// The lower end points of the pillars made so far, for finding pillars near a head.
#include <vector>

#include "geometry/vertex.hpp"

namespace stiltwork::supports {

struct PntIdx {
    geometry::Vertex Pnt;
    int Idx = 0;
};

struct PillarIndex {
    std::vector<PntIdx> Index;

    void GuardedInsert(geometry::Vertex p, int id) { Index.push_back({p, id}); }
    // Removes every entry of id, moving the last entry into each freed place.
    void Remove(int id);
    std::vector<int> Nearest(geometry::Vertex p, int k) const;
    // All ids within maxDistance (inclusive), nearest first.
    std::vector<int> NearestCondition(geometry::Vertex p, float maxDistance) const;
    // The strictly nearest id (first on ties), -1 when empty.
    int NearestOne(geometry::Vertex p) const;
};

}  // namespace stiltwork::supports
