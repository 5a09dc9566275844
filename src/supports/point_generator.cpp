/*
 * Chooses where automatic supports touch the model: first on islands, then on overhang groups,
 * then by a coarser sweep over the whole model. The passes share grid2_, whose cells collect the
 * accepted hits, so each pass keeps its distance from what earlier ones placed and their order
 * decides which points win. The hits stay in the grid after a run. CreatePoints finally drops
 * repeats and adds the facet normals.
 */
#include "supports/point_generator.hpp"

#include <cmath>
#include <unordered_set>

#include "core/error.hpp"
#include "supports/facet_clusters.hpp"
#include "supports/islands.hpp"
#include "supports/overhang.hpp"
#include "supports/ray_cast.hpp"

namespace stiltwork::supports {

PointGenerator::PointGenerator(const Mesh& mesh, float minGap, float oha, float suppDiam, float sliceLineThickness)
    : m_(mesh), minGap_(minGap), oha_(oha), sliceLineThickness_(sliceLineThickness), suppDiam_(suppDiam) {
    // The finite test comes first because a value that is not a number would pass the comparison
    // with zero. The gap later becomes the size of the sub-cells.
    if (!std::isfinite(minGap) || minGap <= 0) Fail("support point spacing must be a positive number, not {}", minGap);
    if (!std::isfinite(oha) || !std::isfinite(suppDiam))
        Fail("overhang angle and support diameter must be finite numbers");
    if (!std::isfinite(sliceLineThickness) || sliceLineThickness <= 0)
        Fail("slice line thickness must be a positive number, not {}", sliceLineThickness);
    grid2_ = Grid2D::Initiate(mesh, -1, {}, false, false, {});
}

// Built on first use and kept, since both the overhang and the island search need it.
const geometry::Neighbors& PointGenerator::Nbrs() {
    if (!haveNbrs_) {
        nbrs_ = geometry::BuildNbrs(m_);
        haveNbrs_ = true;
    }
    return nbrs_;
}

// Records the hit only when it passes, so a refused candidate takes no room from later ones.
bool PointGenerator::Accept(const Hit& h, float radius) {
    int row, col;
    grid2_.PointInGrid(h.Intersection.X, h.Intersection.Y, row, col);  // outside: first cell
    if (!grid2_.CheckMinDistance(row, col, h.Intersection, radius)) return false;
    grid2_.At(row, col).Hits.push_back(h);
    return true;
}

// Compares first corners only, so it finds the lowest point of the list when each triangle starts
// with its lowest corner. Of equally low corners the first wins. The hit is written to out even
// when Accept then refuses it, so use it only after a true result.
bool PointGenerator::FindMinZ(const std::vector<std::uint32_t>& tris, float radius, float start, Hit* out) {
    float best = start;
    bool any = false;
    for (std::uint32_t t : tris) {
        const Vertex& v = m_.Vertex(t, 0);
        if (v.Z < best) {
            best = v.Z;
            *out = Hit{nullptr, t, v, 0, 0};
            any = true;
        }
    }
    return any && Accept(*out, radius);
}

std::vector<FacetsGroup> PointGenerator::OverhangGroups() {
    auto over = Detect(m_, oha_);
    if (over.empty()) return {};
    auto groups = ClusterFacets(m_, over, Nbrs());
    auto merged = MergeClusters(ClusterFacetsGroup(m_, groups), groups);
    std::vector<FacetsGroup> kept;
    // Small groups are dropped: a support diameter of 0.4 discards those with less than 0.8 mm² of
    // surface.
    for (auto& [id, g] : merged)
        if (m_.TrisArea(g.Facets) >= 2 * suppDiam_) kept.push_back(std::move(g));
    return kept;
}

std::vector<FacetsGroup> PointGenerator::Islands() { return DetectIsland(m_, Nbrs(), sliceLineThickness_); }

std::vector<Hit> PointGenerator::DetectSupportPoints(const std::vector<FacetsGroup>& groups, bool isIsland) {
    std::vector<Hit> out;
    RayCast rc(m_, FaceFront);
    // Half the gap, because hits in neighbouring sub-cells need not lie a full gap apart: with a
    // gap of 3, two points 2 apart are both kept.
    float r = minGap_ / 2;
    for (const FacetsGroup& g : groups) {
        // The whole-model grid is made with id -1 and no facet list, so a group that carries -1 is
        // passed as -2.
        Grid2D grid = Grid2D::Initiate(m_, g.Id == -1 ? -2 : g.Id, g.Facets, false, true, g.BBox);
        grid.AddSubCellsByDistance(m_, minGap_, minGap_);
        for (auto& c : grid.Cells) {
            c.Items.clear();
            c.Items.shrink_to_fit();
        }
        Hit h;
        // The lowest corners of all sub-cells are placed before any ray is cast, so on an island
        // they take precedence over the hits at sub-cell centres.
        if (isIsland)
            for (auto& c : grid.Cells)
                for (auto& s : c.SubCells)
                    if (FindMinZ(s.Items, r, 1e11f, &h)) out.push_back(h);
        for (auto& c : grid.Cells)
            for (auto& s : c.SubCells) {
                float cx = (s.Box.XMin + s.Box.XMax) / 2, cy = (s.Box.YMin + s.Box.YMax) / 2;
                try {
                    // The ray starts 5 mm below the group and goes up through the middle of the
                    // sub-cell, tested against that sub-cell's facets only.
                    rc.FastCastHit({cx, cy, g.BBox.ZMin - 5}, {0, 0, 1}, 1e11f, s.Items);
                } catch (const Error&) {
                    Fail("something went wrong with ray casting");
                }
                for (const Hit& hit : rc.Hits())
                    if (Accept(hit, r)) out.push_back(hit);
                // A ray through the centre can miss facets that fill only a corner of the
                // sub-cell; their lowest corner stands in. Islands had theirs tried above.
                if (rc.Hits().empty() && !isIsland && FindMinZ(s.Items, r, 1e11f, &h)) out.push_back(h);
            }
    }
    return out;
}

// Fills the gaps left by the other passes: sub-cells are twice as wide, those that already hold a
// hit are skipped, and a new point must keep the full gap instead of half.
std::vector<Hit> PointGenerator::HelperPoints() {
    std::vector<Hit> out;
    grid2_.FillCells(m_, -1, {}, false);
    grid2_.AddHitsSubCellsByDistance(m_, 2 * minGap_, 2 * minGap_);
    for (auto& c : grid2_.Cells) {
        c.Items.clear();
        c.Items.shrink_to_fit();
    }
    RayCast rc(m_, FaceFront);
    float zStart = m_.ZMin - 5;
    try {
        for (auto& c : grid2_.Cells)
            for (auto& s : c.SubCells) {
                if (!s.Hits.empty()) continue;
                float cx = (s.Box.XMin + s.Box.XMax) / 2, cy = (s.Box.YMin + s.Box.YMax) / 2;
                int row, col;
                grid2_.PointInGrid(cx, cy, row, col);
                if (rc.FastCastHit({cx, cy, zStart}, {0, 0, 1}, 1e10f, s.Items)) {
                    const Hit first = rc.Hits().front();
                    if (grid2_.CheckMinDistance(row, col, first.Intersection, minGap_)) {
                        auto& cell = grid2_.At(row, col);
                        // Every hit along the ray is recorded for later distance checks, but only
                        // the first, lowest one becomes a point.
                        cell.Hits.insert(cell.Hits.end(), rc.Hits().begin(), rc.Hits().end());
                        out.push_back(first);
                    }
                } else {
                    Hit h;
                    if (FindMinZ(s.Items, minGap_, 1e10f, &h)) out.push_back(h);
                }
            }
    } catch (const Error&) {
        return {};  // a failed cast gives no helper points at all
    }
    for (auto& c : grid2_.Cells) c.SubCells.clear();
    return out;
}

std::vector<AutoPoint> PointGenerator::CreatePoints(const std::vector<Hit>& hits) const {
    std::vector<AutoPoint> out;
    std::unordered_set<Hit, HitHash> seen;
    for (const Hit& h : hits) {
        if (h.Intersection == Vertex{0, 0, 1e11f}) continue;
        // The first of equal hits stays, so the points keep the order of the passes.
        if (!seen.insert(h).second) continue;
        auto [a, b, c] = m_.Tri(h.PolyIdx);
        Vertex n = b.Sub(a).Cross(c.Sub(a));
        float len = n.Length();
        // A facet without area has no normal to scale; straight down is used instead of dividing
        // by zero.
        out.push_back({h.Intersection, len > 0 ? n.MulScalar(1 / len) : Vertex{0, 0, -1}});
    }
    return out;
}

AutoPoints PointGenerator::Execute() {
    auto groups = OverhangGroups();
    auto islands = Islands();
    std::vector<Hit> hits = DetectSupportPoints(islands, true);
    auto over = DetectSupportPoints(groups, false);
    hits.insert(hits.end(), over.begin(), over.end());
    auto help = HelperPoints();
    hits.insert(hits.end(), help.begin(), help.end());
    return AutoPoints{CreatePoints(hits)};
}

}  // namespace stiltwork::supports
