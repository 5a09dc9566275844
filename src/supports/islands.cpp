/*
 * Slices a mesh into thin sub-slabs and collects the triangle groups that begin with no connection
 * to what lies below. DetectIsland clusters each sub-slab and hands its groups, with those of the
 * sub-slab before, to DetectNewIslands. That one narrows the candidates by bounding box and leaves
 * the edge test to IsNeighbor. Sub-slabs must be visited in order, since the groups of one become
 * the previous set of the next.
 */
#include "supports/islands.hpp"

#include <algorithm>
#include <unordered_set>

#include "supports/facet_clusters.hpp"
#include "supports/grid_1d.hpp"

namespace stiltwork::supports {

bool IsNeighbor(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b, const geometry::Neighbors& nbrs) {
    // Only a goes into the set; b is walked through its neighbour lists. An empty a or b gives
    // false.
    std::unordered_set<std::uint32_t> in(a.begin(), a.end());
    for (std::uint32_t t : b)
        for (std::uint32_t n : nbrs[t])
            if (n != geometry::NoNeighbor && in.count(n)) return true;
    return false;
}

std::vector<FacetsGroup> DetectNewIslands(const geometry::Neighbors& nbrs, std::span<const FacetsGroup> previous,
                                          std::span<const FacetsGroup> current) {
    std::vector<FacetsGroup> out;
    std::vector<std::uint32_t> gathered;
    for (const FacetsGroup& c : current) {
        // Pools the facets of all previous groups whose box meets that of c, so one shared edge
        // with any of them rules c out.
        gathered.clear();
        bool overlap = false;
        for (const FacetsGroup& p : previous)
            if (p.BBox.IsBox2DIntersect(c.BBox)) {
                overlap = true;
                gathered.insert(gathered.end(), p.Facets.begin(), p.Facets.end());
            }
        if (!overlap || !IsNeighbor(gathered, c.Facets, nbrs)) out.push_back(c);
    }
    return out;
}

std::vector<FacetsGroup> DetectIsland(const geometry::Mesh& mesh, const geometry::Neighbors& nbrs, float thickness) {
    std::vector<FacetsGroup> islands;
    if (mesh.Count() == 0) return islands;
    Grid1D grid = Grid1D::Initiate(mesh, -1, {}, true, {});
    grid.AddSubCellsByDistance(mesh, thickness);
    for (auto& c : grid.Cells) {
        c.Items.clear();
        c.Items.shrink_to_fit();
    }
    std::vector<FacetsGroup> previous;
    bool first = true;
    for (auto& cell : grid.Cells)
        for (auto& sub : cell.SubCells) {
            std::vector<FacetsGroup> current = ClusterFacets(mesh, sub.Items, nbrs);
            if (sub.Items.empty()) current.clear();  // an empty list would mean every triangle
            sub.Items.clear();
            sub.Items.shrink_to_fit();
            // The lowest sub-slab has nothing to be compared with, so all its groups are islands
            // once reduced: 120 groups go through MergeLargeClusters, 200 become a single one.
            if (first) {
                if (current.size() > 150) current = {ConvertToOneCluster(current)};
                else if (current.size() > 50) current = MergeLargeClusters(mesh, current);
                islands.insert(islands.end(), current.begin(), current.end());
                first = false;
            } else {
                if (current.size() > 50) current = {ConvertToOneCluster(current)};
                else if (previous.size() >= 51 && previous.size() <= 150) current = MergeLargeClusters(mesh, current);
                auto fresh = DetectNewIslands(nbrs, previous, current);
                islands.insert(islands.end(), std::make_move_iterator(fresh.begin()),
                               std::make_move_iterator(fresh.end()));
            }
            // An empty sub-slab leaves previous empty, so every group right above a gap counts as
            // new.
            previous = std::move(current);
        }
    return islands;
}

}  // namespace stiltwork::supports
