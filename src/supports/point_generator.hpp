#pragma once
// Places the points where supports touch the model: first every island (a part that starts in
// mid-air), then every overhang region, then an even sprinkling of helper points under every
// downward-facing surface not yet touched. All three phases share one spacing rule, kept in a
// coarse XY grid of the accepted points over the whole model.
#include <vector>

#include "geometry/mesh.hpp"
#include "geometry/neighbor.hpp"
#include "supports/facets_group.hpp"
#include "supports/grid_2d.hpp"
#include "supports/hit.hpp"

namespace stiltwork::supports {

struct AutoPoint {
    Vertex Position;  // "p"
    Vertex Normal;    // "n": unit normal of the touched triangle
};

struct AutoPoints {
    std::vector<AutoPoint> Points;  // "points"
};

class PointGenerator {
  public:
    // Throws Error when minGap is not a positive finite number (the sub-cell counts divide by it)
    // or when oha or suppDiam is not finite.
    PointGenerator(const Mesh& mesh, float minGap, float oha, float suppDiam, float sliceLineThickness);

    AutoPoints Execute();

    // The phases, public for measurement.
    std::vector<FacetsGroup> OverhangGroups();
    std::vector<FacetsGroup> Islands();
    std::vector<Hit> DetectSupportPoints(const std::vector<FacetsGroup>& groups, bool isIsland);
    std::vector<Hit> HelperPoints();
    std::vector<AutoPoint> CreatePoints(const std::vector<Hit>& hits) const;

  private:
    bool Accept(const Hit& h, float radius);
    bool FindMinZ(const std::vector<std::uint32_t>& tris, float radius, float start, Hit* out);
    const geometry::Neighbors& Nbrs();

    const Mesh& m_;
    float minGap_, oha_, sliceLineThickness_, suppDiam_;
    Grid2D grid2_;
    geometry::Neighbors nbrs_;
    bool haveNbrs_ = false;
};

}  // namespace stiltwork::supports
