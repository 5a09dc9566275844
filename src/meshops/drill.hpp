#pragma once
// Drain holes: cylinders cut through a (hollowed) model's wall so that uncured resin can leave
// the cavity. Each hole is cut from the patch of facets around it only, never from the whole
// model: the cost of a hole depends on its size, not on the model's. The boolean work lives in
// drill.cpp only (its headers are slow to compile).
#include <cstddef>
#include <span>

#include "core/job.hpp"
#include "geometry/mesh.hpp"

namespace stiltwork::meshops {

// A cylinder: its radius and the centres of its two end faces, mm.
struct DrainHole {
    float radius = 0;
    geometry::Vertex start;
    geometry::Vertex end;
};

// Drain holes the cut can make: from a tenth of a millimetre (below that the cylinder's sides
// meet within the mesh's precision) to 100 mm, and at most 1 000 in one request.
inline constexpr float kMinHoleRadius_mm = 0.1f;
inline constexpr float kMaxHoleRadius_mm = 100;
inline constexpr std::size_t kMaxHoles = 1000;

// The model with every hole cut, one after another (a later hole cuts what the earlier ones left).
// The model itself is not changed: a hole that cannot be cut throws Error ("hole 2 of 3 ...")
// and nothing of the model is lost. Facets around a hole are those within 1.25 radii of its axis
// and within 1.5 mm beyond its ends; a hole that meets no facet there is refused.
geometry::Mesh DrillHoles(const geometry::Mesh& mesh, std::span<const DrainHole> holes, jobs::Progress progress = {});

// A hole of radius r through the surface at the point of the model nearest to p, along the
// surface normal there: from `outside` mm outside the surface to `depth` mm inside it.
DrainHole DrainHoleAt(const geometry::Mesh& mesh, geometry::Vertex p, float radius, float depth, float outside = 1);

}  // namespace stiltwork::meshops
