#pragma once
// How much model area hangs from each contact while a region is young: over the first
// millimetre of every region that starts in the layers (and on the big flat first layer of an
// island) the model's section is divided by the support tips that touch it so far. A section that
// pulls harder than its tips can hold tears off the film-side of the print.
#include <vector>

#include "geometry/mesh.hpp"
#include "supports/layer_cut.hpp"
#include "supports/tree_build.hpp"
#include "supports/worker_seats.hpp"

namespace stiltwork::supports {

struct OverloadedStart {
    int Layer = 0;     // the layer where the overload is worst
    float StartZ = 0;  // the cut height of the region's first layer, mm
    float Area = 0;    // mm², the section at that layer
    int Contacts = 0;  // tips under it so far
    // Places (x, y; z = the cut height) in the section, farthest from its tips first, where more
    // tips would bring the area per tip down to the limit.
    std::vector<Vertex> Spots;
};

struct ContactLoad {
    float Worst = 0;  // mm² per contact, the largest over every young region with a contact
    std::vector<OverloadedStart> Over;
};

// Regions without any contact are left to the mid-air check. depth is the height over which a
// region counts as young (1 mm).
// Each layer's regions are found up to seats.Count at once (one worker per 32 layers at most),
// a batch of layers at a time, and then followed upwards in order.
// sections, when given, is the model's section already cut at this grid.
ContactLoad ContactLoads(const Mesh& model, const TreeBuild& build, LayerGrid grid, float limit, float depth = 1,
                         const WorkerSeats& seats = {}, const ModelSections* sections = nullptr);

}  // namespace stiltwork::supports
