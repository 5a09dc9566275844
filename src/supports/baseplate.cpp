/*
 * Makes one flat prism for each cluster of model pieces and supports and returns them merged into
 * one mesh. Generate and OldGenerate prepare pieces and supports differently, then both go through
 * PlatesFor, which groups pieces whose boxes overlap in the plate plane, hands the supports to
 * those groups and builds a plate from each group's points. Supports must join before a plate is
 * built, since its outline comes from everything in the group. An error for one group ends the
 * whole run.
 */
#include "supports/baseplate.hpp"

#include <array>
#include <cmath>

#include "core/error.hpp"
#include "geometry/manipulate.hpp"
#include "geometry/neighbor.hpp"
#include "supports/convex_hull.hpp"
#include "supports/facet_clusters.hpp"

namespace stiltwork::supports {

namespace m = geometry::manipulate;
using geometry::Boundaries;
using geometry::Vertex;

// A maxPieces of 0 means no limit. The early return comes before the size filter, so a mesh that
// is a single piece of 3 facets or fewer is kept even with keepSmall false, while several such
// pieces give an empty list.
std::vector<Mesh> SplitPieces(const Mesh& mesh, bool keepSmall, std::size_t maxPieces) {
    auto groups = ClusterFacets(mesh, {}, geometry::BuildNbrs(mesh));
    if (groups.size() <= 1 || (maxPieces > 0 && groups.size() > maxPieces)) return {mesh.Clone()};
    std::vector<Mesh> out;
    std::vector<Vertex> corners;
    for (const auto& g : groups) {
        if (!keepSmall && g.Facets.size() <= 3) continue;
        corners.clear();
        for (std::uint32_t t : g.Facets)
            for (int k = 0; k < 3; k++) corners.push_back(mesh.Vertex(t, k));
        out.push_back(m::MeshFromVertices(corners));
    }
    return out;
}

namespace {
bool Overlap2D(const Boundaries& a, const Boundaries& b) { return a.IsBox2DIntersect(b); }
}  // namespace

std::vector<Mesh> Merge2DIntersections(std::vector<Mesh> meshes) {
    std::size_t n = meshes.size();
    // groupOf[i] is the slot of groups that lists mesh i; both change together so that a mesh is
    // in exactly one list. If only meshes 0 and 2 of three overlap, slot 0 holds both, slot 1
    // holds mesh 1 and slot 2 stays empty.
    std::vector<int> groupOf(n, -1);
    std::vector<std::vector<std::size_t>> groups(n);
    for (std::size_t i = 0; i < n; i++) {
        if (groupOf[i] < 0) {
            groupOf[i] = int(i);
            groups[i].push_back(i);
        }
        for (std::size_t j = 0; j < n; j++) {
            if (j == i || !Overlap2D(meshes[i].Bounds(), meshes[j].Bounds())) continue;
            if (groupOf[j] >= 0) {
                if (groupOf[j] == groupOf[i]) continue;
                // i moves into j's group.
                auto& mine = groups[groupOf[i]];
                // mine is still the old list here; if i stayed in it, i would be merged into two
                // results.
                mine.erase(std::remove(mine.begin(), mine.end(), i), mine.end());
                groupOf[i] = groupOf[j];
                groups[groupOf[j]].push_back(i);
            } else {
                groupOf[j] = groupOf[i];
                groups[groupOf[i]].push_back(j);
            }
        }
    }
    std::vector<Mesh> out;
    for (const auto& g : groups) {
        if (g.empty()) continue;
        Mesh merged;
        for (std::size_t k : g) merged.MergeWithBoundaries(meshes[k]);
        out.push_back(std::move(merged));
    }
    return out;
}

void MergeObjectsWithSupports(std::vector<Mesh>& groups, std::vector<Mesh> supports) {
    // Without groups the supports are dropped, and PlatesFor returns an empty mesh.
    if (groups.empty()) return;
    // The boxes are fixed before any merge, so a support that joins a group does not widen its
    // reach for the next one. A support goes to the first group in order that it overlaps.
    std::vector<Boundaries> grown;
    for (auto& g : groups) {
        Boundaries b = g.Bounds();
        grown.push_back(b.Enlarge(5));
    }
    std::vector<bool> taken(supports.size(), false);
    for (std::size_t gi = 0; gi < groups.size(); gi++)
        for (std::size_t s = 0; s < supports.size(); s++)
            if (!taken[s] && Overlap2D(supports[s].Bounds(), grown[gi])) {
                groups[gi].MergeWithBoundaries(supports[s]);
                taken[s] = true;
            }
    for (std::size_t s = 0; s < supports.size(); s++) {
        if (taken[s]) continue;
        Vertex c = supports[s].Bounds().Center();
        std::size_t best = 0;
        float bd = geometry::MaxFloat32;
        for (std::size_t gi = 0; gi < groups.size(); gi++) {
            float d = groups[gi].Bounds().Center().Distance(c);
            if (d < bd) bd = d, best = gi;
        }
        groups[best].MergeWithBoundaries(supports[s]);
    }
}

Mesh GeneratePlate(Mesh group, float height) {
    group.CalcBoundaries();
    if (!(height > 0) || !std::isfinite(height)) Fail("baseplate height must be greater than 0");
    std::vector<HullPoint> pts;
    pts.reserve(group.V.size());
    for (const Vertex& v : group.V) pts.push_back({v.X, v.Y});
    auto hull = ConvexHull(std::move(pts));
    if (hull.size() < 3) Fail("cannot make a baseplate: the footprint has no area");
    std::vector<Vertex> outline;
    for (const auto& p : hull) outline.push_back({float(p.X), float(p.Y), 0});
    // One factor serves both axes, the mean of the two ratios that would add 0.4 mm. For 20 by 40
    // mm it is (1.02 + 1.01) / 2 = 1.015, which gives 20.3 by 40.6 mm.
    float W = group.LengthX(), H = group.LengthY();
    // A footprint without width or depth has no area to enlarge by a ratio: it is refused above
    // (fewer than 3 hull points) or, when only thin, grown by the same 0.2 mm on each side.
    float f = (W > 0 && H > 0) ? ((W + 0.4f) / W + (H + 0.4f) / H) / 2 : 1;
    m::Scale(outline, f);
    // The prism: bottom at 0 facing down, top at height facing up, one quad per hull edge.
    std::size_t n = outline.size();
    // Point i is on the bottom and N + i straight above it. Both caps are fans from their first
    // point, so a hull of 4 points gives 2 + 2 cap and 8 side triangles.
    std::vector<std::array<double, 3>> P;
    for (const Vertex& v : outline) P.push_back({v.X, v.Y, 0});
    for (const Vertex& v : outline) P.push_back({v.X, v.Y, double(height)});
    std::vector<std::array<std::uint32_t, 3>> faces;
    std::uint32_t N = std::uint32_t(n);
    for (std::uint32_t i = 1; i + 1 < N; i++) {
        faces.push_back({0, i + 1, i});              // bottom, hull is counter-clockwise
        faces.push_back({N, N + i, N + i + 1});      // top
    }
    for (std::uint32_t i = 0; i < N; i++) {
        std::uint32_t j = (i + 1) % N;
        faces.push_back({i, j, N + j});
        faces.push_back({i, N + j, N + i});
    }
    std::vector<std::vector<std::array<std::uint32_t, 3>>> lists{faces};
    return m::D3ToMesh(P, lists);
}

namespace {
Mesh PlatesFor(std::vector<Mesh> pieces, std::vector<Mesh> supports, float height) {
    auto groups = Merge2DIntersections(std::move(pieces));
    MergeObjectsWithSupports(groups, std::move(supports));
    Mesh out;
    for (auto& g : groups) out.MergeWithBoundaries(GeneratePlate(std::move(g), height));
    return out;
}
}  // namespace

Mesh Generate(const Mesh& mesh, std::vector<Mesh> supports, float height) {
    // From 51 pieces on, the whole mesh is one piece and gets one plate.
    return PlatesFor(SplitPieces(mesh, true, 50), std::move(supports), height);
}

Mesh OldGenerate(std::vector<Mesh> meshes, const std::vector<std::string>& types, float height) {
    Mesh model;
    std::vector<Mesh> supports;
    for (std::size_t i = 0; i < meshes.size(); i++) {
        // A mesh past the end of types counts as a support.
        if (i < types.size() && types[i] == "object")
            model.MergeWithBoundaries(meshes[i]);
        else
            supports.push_back(std::move(meshes[i]));
    }
    std::vector<Mesh> pieces;
    if (model.Count() > 0) pieces = SplitPieces(model, false, 0);
    return PlatesFor(std::move(pieces), std::move(supports), height);
}

}  // namespace stiltwork::supports
