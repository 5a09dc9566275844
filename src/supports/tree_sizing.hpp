#pragma once
// Sizes the solids of a planned structure by what they carry: a pillar that reaches the plate
// widens towards its foot with the height it stands free (braces hold it at their ends) and with
// the bridges that land on it, so a tall one does not sway or buckle, and its pedestal grows
// with it. Pillars standing on the model keep their radius (a wider foot would scar the surface
// it stands on).
#include "supports/tree_build.hpp"

namespace stiltwork::supports {

// Foot radius of a pillar of radius r, standing free over h (mm), carrying `bridges` bridges.
float PillarFootRadius(float r, float h, std::uint32_t bridges);

// The longest stretch of a pillar that nothing holds sideways: its height unless braces reach it,
// else the longest run between its foot, its braces' ends and its top.
float FreeLength(const TreeBuild& t, const Pillar& p);

// Sets every ground pillar's foot radius (RBottom) and its pedestal's radii, and the pin of every
// anchor by the heads its pillar carries.
void SizeByLoad(TreeBuild& t);

}  // namespace stiltwork::supports
