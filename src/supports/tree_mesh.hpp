#pragma once
// The support structure as triangles, with the same primitives for what the interface shows and
// what is sliced.
#include "supports/contour.hpp"
#include "supports/support_config.hpp"
#include "supports/tree_build.hpp"

namespace stiltwork::supports {

// Every element in order: heads, pillars, pedestals, junctions, joints, bridges, cross bridges
// (half the segments), diff bridges, anchors. Throws the primitives' errors.
Contour3D MergedMesh(const TreeBuild& t, int steps);
// The same solids as one mesh; each solid's corners are welded, solids share no vertices.
geometry::Mesh MergeResult(const TreeBuild& t, int steps);

// A structure read from JSON carries no radii: they come from the configuration as the planner
// sets them (heads and anchors from the head sizes, pillars and bridges the back radius,
// pedestals from the base sizes and their pillar's height).
void ApplyRadii(TreeBuild& t, const SupportCfg& cfg);

}  // namespace stiltwork::supports
