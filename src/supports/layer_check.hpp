#pragma once
// The planner's check of its own result: model and support structure cut layer by layer at
// coarse pixels, and every lit region that has nothing lit under it in the layer below (it would
// print onto nothing) is found, with the model's lowest point in it where there is one.
#include <vector>

#include "geometry/mesh.hpp"
#include "supports/layer_cut.hpp"
#include "supports/tree_build.hpp"
#include "supports/worker_seats.hpp"

namespace stiltwork::supports {

struct MidAirRegion {
    int Layer = 0;   // the first layer of the region (0 stands on the plate)
    float Z = 0;     // that layer's cut height, mm
    Vertex Centre;   // centre of its pixels at that height
    float Area = 0;  // mm², at that layer
    // The model's lowest point in the region and the surface normal there; absent for a
    // region of supports alone.
    bool OnModel = false;
    Vertex Lowest, Normal;
};

// A support element the check found inside the model's section, with its volume there.
struct InsideElement {
    CutSolid::Kind Of;
    int Index;
    double MM3;
    float Top;  // mm: the highest cut where it lies inside the model
};

// Regions of the first layer stand on the plate and are never in mid-air; regions of supports
// alone smaller than 4 pixels are not reported. The mesh must be
// welded (corners that meet share an index): the normal at the lowest point is taken from the
// triangles around that vertex.
// The layers are checked in chunks of consecutive layers, taken in turn by up to seats.Count
// workers (one per 32 layers at most).
// insideMM3, when given, receives the volume of pillars, bridges, joints and pedestals inside
// the model's section (heads and anchors not counted, nor the bracing between pillars); inside,
// when given, the elements that enter the model with their volume there.
// sections, when given, is the model's section already cut at this grid.
std::vector<MidAirRegion> FindMidAir(const Mesh& model, const TreeBuild& build, LayerGrid grid,
                                     const WorkerSeats& seats = {}, double* insideMM3 = nullptr,
                                     std::vector<InsideElement>* inside = nullptr,
                                     const ModelSections* sections = nullptr);

}  // namespace stiltwork::supports
