#pragma once
// The repairer: turns an uploaded mesh into one later operations can trust. After Fix every
// facet names existing vertices, no edge is shared by more than two facets but where closed
// parts touch along it (their facets pair up round the edge), neighbouring facets
// wind the same way, closed parts wind outward, there are no zero-area or duplicate facets, no
// vertex is left unused, and holes of at most HoleThreshold edges are closed. Works in place on
// one mesh, with a facet adjacency table kept up to date by the facet-level operations.
//
//   meshops::Fixer fixer(mesh, 0);   // 0: the default threshold of 50 edges
//   meshops::RepairReport report = fixer.Fix();
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "core/job.hpp"
#include "geometry/mesh.hpp"
#include "geometry/neighbor.hpp"
#include "meshops/repair_report.hpp"

namespace stiltwork::meshops {

inline constexpr std::uint32_t kDefaultHoleThreshold = 50;
// Hole filling costs the cube of the hole's length: a hole longer than this stays open whatever
// the threshold, so a request cannot tie up the server for hours.
inline constexpr std::uint32_t kMaxHoleEdges = 2000;

// An edge as two vertex indices, the smaller first. (Its short name is "pair", of "frst" and
// "scnd"; the alias keeps that name findable.)
struct EdgeKey {
    std::uint32_t first = 0, second = 0;
};
using pair = EdgeKey;

// The three vertex indices of a facet in ascending order: duplicate facets share it whatever
// their corner order or winding.
struct SortedFct {
    std::uint32_t p0 = 0, p1 = 0, p2 = 0;
    bool operator==(const SortedFct&) const = default;
};
SortedFct SortFct(std::uint32_t a, std::uint32_t b, std::uint32_t c);

class Fixer {
  public:
    // NewFixer: keeps the mesh and the threshold (0 selects 50) and builds the adjacency table.
    Fixer(geometry::Mesh& m, std::uint32_t holeThreshold, jobs::Progress work = {});

    // Runs the repair steps in order. Throws Error when the mesh cannot be repaired (facets
    // naming vertices while there are none) or a vertex removal finds the tables out of step;
    // steps already done stay done in the mesh.
    RepairReport Fix();

    // --- facet and vertex removal ---
    // Removes facet f, keeping the adjacency table: f's neighbours lose it, the last facet moves
    // into slot f and its neighbours follow. False when f is past the end.
    bool DelFacet(std::uint32_t f);
    // Bulk removal, last facet into each freed slot, highest number first. The adjacency table
    // is not touched: rebuild it before reading it again.
    void DelFacets(std::vector<std::uint32_t> list);
    // Sorts the list, drops repeats, then DelFacets.
    void SortDedupDel(std::vector<std::uint32_t> list);
    // Removes every vertex no facet uses (last vertex into the freed slot). Returns the count.
    std::uint32_t DelUnrefPnts();

    // The facets that share each vertex, as DelPnt keeps it.
    struct Incidence {
        std::vector<std::uint32_t> start, facets;  // list s is facets[start[s] .. start[s + 1])
        std::vector<std::uint32_t> list;           // per vertex: its list s
        std::span<const std::uint32_t> Of(std::uint32_t v) const {
            return {facets.data() + start[list[v]], facets.data() + start[list[v] + 1]};
        }
    };
    Incidence BuildIncidence() const;
    // Removes vertex v: the last vertex moves into slot v and the facets that used it are
    // renumbered. Throws "vertex buffer length mismatch" or "this triangle is expected to contain
    // the last vertex but it doesn't" when the incidence table is out of step with the mesh.
    void DelPnt(std::uint32_t v, Incidence& incidence);

    const geometry::Neighbors& Nbrs() const { return n; }
    // The non-manifold edges the last scan found ("nonMnfldPnts" for short).
    const std::vector<EdgeKey>& NonMnfldPnts() const { return nonManifoldEdges_; }

    std::uint32_t HoleThreshold;

  private:
    // The steps of Fix, in order (their short names: Fcts4NonMnfld, Fcts4RngPnt, HrmnzNrml,
    // FixCrrptdFcts, FixDgnrt and Fcts4DplctFct).
    std::vector<std::uint32_t> NonManifoldFacets();
    std::vector<std::uint32_t> FacetsToDropAtEdge(EdgeKey edge, const std::vector<std::uint32_t>& group,
                                                  const std::function<std::size_t(std::uint32_t, int)>& shared) const;
    std::vector<std::uint32_t> FacetsWithMissingVertices();
    void HarmoniseWinding();
    void FixCorruptFacets();
    void FixDegenerateFacets();
    bool DropDegenerateFacet(std::uint32_t a);
    std::vector<std::uint32_t> DuplicateFacets() const;
    void FillHoles();
    void LinkNewFacets(std::uint32_t firstNew);
    void TurnInsideOutParts();
    void Normalise();

    // The adjacency table from scratch, parts that touch along an edge linked across it.
    void Rebuild();
    void Replace(std::uint32_t facet, std::uint32_t from, std::uint32_t to);
    void CheckTable() const;
    std::uint32_t Count() const { return m.Count(); }

    geometry::Mesh& m;
    geometry::Neighbors n;
    std::vector<EdgeKey> nonManifoldEdges_;
    std::vector<std::vector<std::uint32_t>> nonManifoldFacets_;
    jobs::Progress work_;
    RepairReport report_;
    bool linkedByPosition_ = false;  // a degenerate facet's removal linked facets by position
};

}  // namespace stiltwork::meshops
