#pragma once
// The whole support request on one model: support points, the tree planner, bracing and the
// optional baseplate, as one job: its progress rises from the points to the plans, the checks and
// the baseplate, and a cancel stops it between (and inside) the steps.
#include <memory>
#include <vector>

#include "core/job.hpp"
#include "supports/auto_tree.hpp"
#include "supports/layer_check.hpp"

namespace stiltwork::supports {

struct SupportRequest {
    SupportCfg Config;
    std::vector<SupportPoint> UserPoints;
    bool Straight = false;
    bool Baseplate = false;
    // False plans from the user's points alone: the interface sends back the points of an
    // earlier answer, edited, and a head the user removed must not come back.
    bool AutoPoints = true;
    // Support diameter the automatic orientation weighs overhang regions with (when the
    // configuration's isOrient asks for it), mm.
    float SuppDiam = 0;
    // The planner's check of its own result (regions that would start in mid-air are given a
    // point at their lowest part and the tree is planned again), at these pixels and layers.
    bool SelfCheck = true;
    LayerGrid CheckGrid{0.05f, 0.05f};
    int CheckRounds = 4;
    jobs::Progress Work;  // the request's progress (0 to 1) and its stop
    WorkerSeats Seats;
};

struct SupportTimings {
    double Points = 0, Planning = 0, Check = 0, Baseplate = 0;  // seconds
    int CheckRounds = 0;                                        // plans made after the first one
};

// The mesh is welded first (corners that meet share one vertex, however the client numbered
// them), so that the same model gives the same supports from any upload; its bounds are
// recomputed. The configuration is validated before any work. With
// isOrient the mesh is first turned by the automatic orientation and lifted so that its lowest
// point sits at object_elevation_mm; the rotation (without the lift) is the tree's OrientMtrx.
// With automatic points, every downward-facing local minimum of the model gets a point of its
// own. With SelfCheck, what is still in mid-air after the last round is the tree's MidAir.
std::unique_ptr<AutoTree> RunSupports(Mesh& mesh, const SupportRequest& req, SupportTimings* timings = nullptr);

// The pedestal solids (12 segments each) for the baseplate.
std::vector<Mesh> PedestalMeshes(const TreeBuild& t);

}  // namespace stiltwork::supports
