/*
 * Counts a mesh's defects without changing it. The sorted edges come in runs, one per edge, and
 * the run's length decides whether the edge is open, shared by two facets or, with more, paired up
 * or non-manifold. The same pass fills the adjacency table and collects the border edges; holes,
 * parts, flipped facets and inside-out parts are then derived from these, so the edge pass has to
 * finish first. Degenerate and duplicate facets are counted from the facets alone.
 */
#include "meshops/health.hpp"

#include <algorithm>

#include "geometry/neighbor.hpp"
#include "meshops/border_loops.hpp"
#include "meshops/degenerate.hpp"
#include "meshops/fixer.hpp"
#include "meshops/touching_edges.hpp"
#include "meshops/winding.hpp"

namespace stiltwork::meshops {

namespace {

// The corner slot of facet f whose edge joins p and q (either way), or -1.
int EdgeSlot(const geometry::Tris& mesh, std::uint32_t f, std::uint32_t p, std::uint32_t q) {
    // Slot k is the edge from corner k to the next, slot 2 running from corner 2 back to corner 0;
    // the adjacency table below uses the same slots.
    for (int k = 0; k < 3; ++k) {
        std::uint32_t a = mesh.T[3 * std::size_t(f) + k], b = mesh.T[3 * std::size_t(f) + (k + 1) % 3];
        if ((a == p && b == q) || (a == q && b == p)) return k;
    }
    return -1;
}

// Copies share their smallest vertex: the facets are bucketed by it (a counting pass, linear in
// the facet count) and compared within each bucket of a handful of facets.
std::uint32_t CountDuplicates(const geometry::Tris& mesh) {
    const std::uint32_t count = mesh.Count();
    std::vector<SortedFct> keys(count);
    std::vector<std::uint32_t> start(std::size_t(mesh.VertexCount()) + 1, 0);
    for (std::uint32_t f = 0; f < count; ++f) {
        auto [a, b, c] = mesh.VertexIDs(f);
        keys[f] = SortFct(a, b, c);
        ++start[keys[f].p0 + 1];
    }
    for (std::size_t v = 1; v < start.size(); ++v) start[v] += start[v - 1];
    std::vector<std::uint32_t> bucket(count), fill(start.begin(), start.end() - 1);
    for (std::uint32_t f = 0; f < count; ++f) bucket[fill[keys[f].p0]++] = f;
    std::uint32_t duplicates = 0;
    for (std::size_t v = 0; v + 1 < start.size(); ++v) {
        for (std::uint32_t i = start[v]; i < start[v + 1]; ++i) {
            // A facet is compared with the earlier ones in its bucket and counted once at the
            // first match, so three copies give 2 duplicates.
            for (std::uint32_t j = start[v]; j < i; ++j) {
                if (keys[bucket[i]] == keys[bucket[j]]) {
                    ++duplicates;
                    break;
                }
            }
        }
    }
    return duplicates;
}

}  // namespace

bool Health::OK() const {
    // Holes and LargeHoles need no test, as they come from open edges; TouchingEdges is left out
    // because such edges are sound.
    return OpenEdges == 0 && NonManifoldEdges == 0 && FlippedFacets == 0 && InsideOutParts == 0 &&
           DegenerateFacets == 0 && DuplicateFacets == 0;
}

Health CheckHealth(const geometry::Tris& mesh, std::uint32_t holeThreshold) {
    if (holeThreshold == 0) holeThreshold = kDefaultHoleThreshold;
    Health h;
    h.Facets = mesh.Count();
    h.Vertices = mesh.VertexCount();
    std::uint32_t vertices = mesh.VertexCount();
    for (std::uint32_t i : mesh.T) {
        // Checked before anything is indexed by vertex. All facets are reported as degenerate and
        // the other defect counts stay 0, so OK() is false.
        if (i >= vertices) return h.DegenerateFacets = h.Facets, h;  // not a usable mesh at all
    }

    // One pass over the sorted edges gives the adjacency, the open and the non-manifold edges.
    geometry::EdgeList edges = geometry::SortedEdges(mesh);
    geometry::Neighbors nbrs(mesh.Count(), {geometry::NoNeighbor, geometry::NoNeighbor, geometry::NoNeighbor});
    std::vector<BorderEdge> borders;
    for (std::size_t i = 0; i < edges.size();) {
        std::size_t j = i + 1;
        while (j < edges.size() && edges[j].P0 == edges[i].P0 && edges[j].P1 == edges[i].P1) ++j;
        const geometry::EdgeIdx& e = edges[i];
        if (j - i == 1) {
            ++h.OpenEdges;
            // Taken from the facet's own corners, so that the border edge keeps the direction in
            // which the facet runs along it.
            int k = EdgeSlot(mesh, e.F, e.P0, e.P1);
            borders.emplace_back(mesh.T[3 * std::size_t(e.F) + k], mesh.T[3 * std::size_t(e.F) + (k + 1) % 3]);
        } else if (j - i == 2) {
            std::uint32_t a = e.F, b = edges[i + 1].F;
            int sa = EdgeSlot(mesh, a, e.P0, e.P1), sb = EdgeSlot(mesh, b, e.P0, e.P1);
            nbrs[a][sa] = b;
            nbrs[b][sb] = a;
        } else {
            std::vector<std::uint32_t> facets;
            for (std::size_t k = i; k < j; ++k) facets.push_back(edges[k].F);
            // partner[k] is a position in facets, not a facet number. When the facets do not pair
            // up, their slots at this edge stay NoNeighbor.
            std::vector<std::uint32_t> partner = PairAroundEdge(mesh, e.P1, e.P0, facets);
            if (partner.empty()) {
                ++h.NonManifoldEdges;
            } else {
                ++h.TouchingEdges;
                for (std::size_t k = 0; k < facets.size(); ++k) {
                    nbrs[facets[k]][EdgeSlot(mesh, facets[k], e.P0, e.P1)] = facets[partner[k]];
                }
            }
        }
        i = j;
    }
    edges = {};

    // A loop of exactly holeThreshold edges still counts as a hole to close.
    for (const auto& chain : BorderChains(borders)) {
        (ChainEdges(chain) <= holeThreshold ? h.Holes : h.LargeHoles)++;
    }

    Windings w = ClassifyWindings(mesh, nbrs);
    h.Parts = w.count;
    // The volume is measured as though the facets marked -1 were already turned; otherwise those
    // wound against their part would enter it with the wrong sign.
    std::vector<std::int8_t> flip(mesh.Count(), 1);
    for (std::uint32_t f : FacetsToFlip(w)) flip[f] = -1;
    const std::vector<bool> cavity = Cavities(mesh, nbrs, w, &flip);
    for (std::uint32_t c = 0; c < w.count; ++c) {
        h.FlippedFacets += w.minority[c];
        // A cavity is meant to wind inward, and an open part encloses no volume whose sign could
        // be judged.
        if (cavity[c] || !IsClosed(nbrs, w, c)) continue;
        std::span<const std::uint32_t> facets(w.order.data() + w.start[c], w.start[c + 1] - w.start[c]);
        if (SignedVolume6(mesh, facets, &flip) < 0) ++h.InsideOutParts;
    }

    for (std::uint32_t f = 0; f < mesh.Count(); ++f) {
        auto [a, b, c] = mesh.VertexIDs(f);
        auto [p0, p1, p2] = mesh.Tri(f);
        // The index tests catch a vertex used twice; IsDgnrt works on positions, for facets whose
        // three vertices are distinct.
        if (a == b || b == c || a == c || IsDgnrt(p0, p1, p2, kDegenerateEps)) ++h.DegenerateFacets;
    }
    h.DuplicateFacets = CountDuplicates(mesh);
    return h;
}

nlohmann::ordered_json ToJSON(const Health& h) {
    return {{"OK", h.OK()},
            {"SliceRisk", h.SliceRisk()},
            {"Facets", h.Facets},
            {"Vertices", h.Vertices},
            {"Parts", h.Parts},
            {"OpenEdges", h.OpenEdges},
            {"Holes", h.Holes},
            {"LargeHoles", h.LargeHoles},
            {"NonManifoldEdges", h.NonManifoldEdges},
            {"TouchingEdges", h.TouchingEdges},
            {"FlippedFacets", h.FlippedFacets},
            {"InsideOutParts", h.InsideOutParts},
            {"DegenerateFacets", h.DegenerateFacets},
            {"DuplicateFacets", h.DuplicateFacets}};
}

}  // namespace stiltwork::meshops
