#pragma once
// The support structure as triangles, with the same primitives for what the interface shows and
// what is sliced.
#include "core/job.hpp"
#include "supports/contour.hpp"
#include "supports/support_config.hpp"
#include "supports/tree_build.hpp"
#include "supports/worker_seats.hpp"

namespace stiltwork::supports {

// Every element in order: heads, pillars, pedestals, junctions, joints, bridges, cross bridges
// (half the segments, each reaching 5 % of its radius past both ends), diff bridges, anchors.
// Throws the primitives' errors.
Contour3D MergedMesh(const TreeBuild& t, int steps);
// The same solids as one mesh; each solid's corners are welded, solids share no vertices. The
// cost is linear in the number of solids, which are made side by side on the seats; the mesh
// is the same whatever their number. The share of the solids made goes to the progress now and
// then (about every percent) and once at the end; a cancelled job stops the build within a few
// solids (Canceled).
geometry::Mesh MergeResult(const TreeBuild& t, int steps, jobs::Progress progress = {},
                           const WorkerSeats& seats = ProcessSeats());

// A structure read from JSON carries the sizes the planner gave every element; one saved before
// sizes were written has none, and they come from the configuration as the planner sets them
// (heads and anchors from the head sizes, pillars, bridges, junctions and joints the back
// radius, pedestals from the base sizes and their pillar's height). Given sizes are kept.
void ApplyRadii(TreeBuild& t, const SupportCfg& cfg);

}  // namespace stiltwork::supports
