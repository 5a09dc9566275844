#pragma once
// The support structure as triangles, with the same primitives for what the interface shows and
// what is sliced.
#include <functional>

#include "supports/contour.hpp"
#include "supports/support_config.hpp"
#include "supports/tree_build.hpp"

namespace stiltwork::supports {

// How a long build of solids reports and stops: Check is called every few solids and throws to
// stop the build (cancellation); Progress gets the share of the solids made so far (0 to 1),
// now and then and once at the end.
struct SolidsWatch {
    std::function<void()> Check;
    std::function<void(float)> Progress;
};

// Every element in order: heads, pillars, pedestals, junctions, joints, bridges, cross bridges
// (half the segments), diff bridges, anchors. Throws the primitives' errors.
Contour3D MergedMesh(const TreeBuild& t, int steps);
// The same solids as one mesh; each solid's corners are welded, solids share no vertices. The
// cost is linear in the number of solids.
geometry::Mesh MergeResult(const TreeBuild& t, int steps, const SolidsWatch& watch = {});

// A structure read from JSON carries the sizes the planner gave every element; one saved before
// sizes were written has none, and they come from the configuration as the planner sets them
// (heads and anchors from the head sizes, pillars, bridges, junctions and joints the back
// radius, pedestals from the base sizes and their pillar's height). Given sizes are kept.
void ApplyRadii(TreeBuild& t, const SupportCfg& cfg);

}  // namespace stiltwork::supports
