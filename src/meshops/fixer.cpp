#include "meshops/fixer.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "core/error.hpp"
#include "core/log.hpp"
#include "meshops/border_loops.hpp"
#include "meshops/degenerate.hpp"
#include "meshops/touching_edges.hpp"
#include "meshops/winding.hpp"

namespace stiltwork::meshops {

using geometry::NoNeighbor;

namespace {

constexpr const char* kModule = "Repair";
// Collapsed facets (two equal corners) up to this area are removed by the collapse step.
constexpr float kCollapsedArea = 1e-4f;
// More than this share of flipped facets means the mesh was mostly wound the other way.
constexpr double kWrongNormalShare = 0.6;

// The Z step of the bottom-up facet order (0.1 mm), as the order every mesh arrives in.
std::int64_t ZKey(float z) { return static_cast<std::int64_t>(z * 10.0f); }

}  // namespace

SortedFct SortFct(std::uint32_t a, std::uint32_t b, std::uint32_t c) {
    if (a > b) std::swap(a, b);
    if (b > c) std::swap(b, c);
    if (a > b) std::swap(a, b);
    return {a, b, c};
}

Fixer::Fixer(geometry::Mesh& mesh, std::uint32_t holeThreshold, jobs::Progress work)
    : HoleThreshold(holeThreshold), m(mesh), n(geometry::BuildNbrs(mesh)), work_(work) {}

RepairReport Fixer::Fix() {
    report_ = {};
    linkedByPosition_ = false;
    if (HoleThreshold == 0) HoleThreshold = kDefaultHoleThreshold;
    if (!m.T.empty() && m.V.empty()) {
        Fail("cannot repair mesh: its {} facets refer to vertices but it has none", m.Count());
    }
    // The two scans only collect; the out-of-range facets are rewritten after both have read
    // the mesh, so neither sees the other's changes.
    if (n.size() != Count()) n = geometry::BuildNbrs(m);  // a second Fix on the same mesh
    std::vector<std::uint32_t> outOfRange = FacetsWithMissingVertices();
    std::vector<std::uint32_t> doomed = NonManifoldFacets();
    for (std::uint32_t f : outOfRange) std::fill_n(m.T.begin() + 3 * std::ptrdiff_t(f), 3, 0u);
    report_.OutOfRangeFacets = std::uint32_t(outOfRange.size());
    std::uint32_t before = Count();
    doomed.insert(doomed.end(), outOfRange.begin(), outOfRange.end());
    SortDedupDel(std::move(doomed));
    report_.NonManifoldFacets = before - Count() - report_.OutOfRangeFacets;
    if (Count() != before) n = geometry::BuildNbrs(m);
    LinkTouchingEdges(m, n);
    work_.Set(0.125);
    work_.Check();

    HarmoniseWinding();
    work_.Set(0.25);
    work_.Check();

    log::Add(kModule, log::Notice, "Start fixing degenerations");
    FixCorruptFacets();
    FixDegenerateFacets();
    work_.Set(0.375);
    work_.Check();

    log::Add(kModule, log::Notice, "Start fixing duplicate facets");
    std::vector<std::uint32_t> duplicates = DuplicateFacets();
    report_.DuplicateFacets = std::uint32_t(duplicates.size());
    if (!duplicates.empty()) {
        SortDedupDel(std::move(duplicates));
        Rebuild();
    }
    work_.Set(0.5);
    work_.Check();

    log::Add(kModule, log::Notice, "Start deleting unreferenced points");
    report_.UnreferencedVertices = DelUnrefPnts();
    log::Add(kModule, log::Notice, "End deleting unreferenced points");
    work_.Set(0.625);
    work_.Check();

    FillHoles();
    work_.Set(0.875);
    work_.Check();
    TurnInsideOutParts();
    Normalise();
    m.CalcBoundaries();
    work_.Set(1);
    return report_;
}

// --- step 2: the two scans ---

std::vector<std::uint32_t> Fixer::NonManifoldFacets() {
    nonManifoldEdges_.clear();
    nonManifoldFacets_.clear();
    std::vector<std::uint32_t> doomed;
    // The table names a neighbour exactly where two facets share an edge, so an edge shared by
    // three or more facets is one without a neighbour in every facet that has it: only those
    // edge slots (border edges and such edges, a small part of a mesh) are sorted and grouped.
    struct Slot {
        std::uint64_t edge;  // larger vertex index in the high half, smaller in the low half
        std::uint32_t f;
    };
    auto edgeKey = [&](std::uint32_t f, int k) {
        std::uint32_t a = m.T[3 * std::size_t(f) + k], b = m.T[3 * std::size_t(f) + (k + 1) % 3];
        return (std::uint64_t(std::max(a, b)) << 32) | std::min(a, b);
    };
    std::vector<Slot> open;
    for (std::uint32_t f = 0; f < Count(); ++f) {
        for (int k = 0; k < 3; ++k) {
            if (n[f][k] == NoNeighbor) open.push_back({edgeKey(f, k), f});
        }
    }
    std::sort(open.begin(), open.end(),
              [](const Slot& x, const Slot& y) { return x.edge != y.edge ? x.edge < y.edge : x.f < y.f; });
    // How many facets share edge k of facet f: two where the table names a neighbour.
    auto shared = [&](std::uint32_t f, int k) -> std::size_t {
        if (n[f][k] != NoNeighbor) return 2;
        std::uint64_t e = edgeKey(f, k);
        auto [lo, hi] = std::equal_range(open.begin(), open.end(), Slot{e, 0},
                                         [](const Slot& x, const Slot& y) { return x.edge < y.edge; });
        return std::size_t(hi - lo);
    };
    for (std::size_t i = 0; i < open.size();) {
        std::size_t j = i + 1;
        while (j < open.size() && open[j].edge == open[i].edge) ++j;
        if (j - i >= 3) {
            nonManifoldEdges_.push_back({std::uint32_t(open[i].edge), std::uint32_t(open[i].edge >> 32)});
            std::vector<std::uint32_t> group;
            for (std::size_t e = i; e < j; ++e) group.push_back(open[e].f);
            std::vector<std::uint32_t> listed = FacetsToDropAtEdge(nonManifoldEdges_.back(), group, shared);
            doomed.insert(doomed.end(), listed.begin(), listed.end());
            nonManifoldFacets_.push_back(std::move(group));
        }
        i = j;
    }
    return doomed;
}

// What goes from one edge of three or more facets. Loose facets (hanging on the edge by one
// side, with border edges on the other two) and collapsed facets (two equal corners) go; so do
// facets that come as a pair wound against each other, both of them: they are the wall between
// two parts that share a face, inside the solid the parts make together (and later same-way
// copies). When what is left is a proper edge, nothing, or facets that pair up round the edge
// (parts touching along it), that is all. Otherwise, as for a facet doubled on a lone part,
// loose facets and later copies go when that leaves a proper edge of two facets. Only an edge
// that still cannot be read loses all its facets: tearing out sound facets opens the parts they
// belong to, and the holes that leaves are rarely all closed again.
std::vector<std::uint32_t> Fixer::FacetsToDropAtEdge(
    EdgeKey edge, const std::vector<std::uint32_t>& group,
    const std::function<std::size_t(std::uint32_t, int)>& shared) const {
    auto runsForward = [&](std::uint32_t f) {
        for (int k = 0; k < 3; ++k) {
            if (m.T[3 * std::size_t(f) + k] == edge.first && m.T[3 * std::size_t(f) + (k + 1) % 3] == edge.second)
                return true;
        }
        return false;
    };
    std::vector<SortedFct> keys;
    for (std::uint32_t f : group) {
        auto [a, b, c] = m.VertexIDs(f);
        keys.push_back(SortFct(a, b, c));
    }
    std::vector<std::uint32_t> loose, copies, walls;
    for (std::size_t i = 0; i < group.size(); ++i) {
        const std::uint32_t f = group[i];
        auto [a, b, c] = m.VertexIDs(f);
        int border = 0;
        for (int k = 0; k < 3; ++k) border += shared(f, k) == 1;
        bool earlierCopy = false, sameWayCopy = false, wall = false;
        for (std::size_t e = 0; e < group.size(); ++e) {
            if (e == i || !(keys[e] == keys[i])) continue;
            bool sameWay = runsForward(group[e]) == runsForward(f);
            earlierCopy |= group[e] < f;
            sameWayCopy |= sameWay && group[e] < f;
            wall |= !sameWay;
        }
        if (border == 2 || a == b || b == c || a == c) loose.push_back(f);
        else if (earlierCopy || sameWayCopy || wall) {
            if (earlierCopy) copies.push_back(f);
            if (sameWayCopy || wall) walls.push_back(f);
        }
    }
    auto without = [&](std::vector<std::uint32_t> gone) {
        std::vector<std::uint32_t> rest;
        for (std::uint32_t f : group) {
            if (std::find(gone.begin(), gone.end(), f) == gone.end()) rest.push_back(f);
        }
        return rest;
    };
    // Walls first: every edge of a wall's facets has both layers on it, so each of those edges
    // comes to the same answer (dropping only the later layer on one of them would keep a
    // facet that another one drops).
    std::vector<std::uint32_t> dropped = loose;
    dropped.insert(dropped.end(), walls.begin(), walls.end());
    std::vector<std::uint32_t> rest = without(dropped);
    if (rest.size() == 2 || rest.empty() || !PairAroundEdge(m, edge.first, edge.second, rest).empty()) return dropped;
    dropped = loose;
    dropped.insert(dropped.end(), copies.begin(), copies.end());
    if (group.size() - dropped.size() == 2) return dropped;
    return group;
}

std::vector<std::uint32_t> Fixer::FacetsWithMissingVertices() {
    std::vector<std::uint32_t> doomed;
    std::uint32_t limit = m.VertexCount();
    for (std::uint32_t f = 0; f < Count(); ++f) {
        auto [a, b, c] = m.VertexIDs(f);
        if (a >= limit || b >= limit || c >= limit) doomed.push_back(f);
    }
    return doomed;
}

// --- removal ---

void Fixer::Rebuild() {
    n = geometry::BuildNbrs(m);
    LinkTouchingEdges(m, n);
}

// --- step 5: harmonise normals ---

void Fixer::HarmoniseWinding() {
    log::Add(kModule, log::Notice, "Start harmonizing normals");
    if (EvalNrml(m, n)) return;
    Windings w = ClassifyWindings(m, n);
    std::vector<std::uint32_t> flip = FacetsToFlip(w);
    if (double(flip.size()) > kWrongNormalShare * Count()) {
        log::Add(kModule, log::Warning, "More than 60% of triangles have wrong normal");
    }
    for (std::uint32_t f : flip) {
        std::swap(m.T[3 * std::size_t(f) + 1], m.T[3 * std::size_t(f) + 2]);
        std::swap(n[f][0], n[f][2]);
    }
    report_.FlippedFacets = std::uint32_t(flip.size());
    log::Add(kModule, log::Notice, "End: harmonize normals");
}

// --- steps 6 and 7: collapsed and degenerate facets ---

void Fixer::FixCorruptFacets() {
    bool any = false;
    for (std::uint32_t f = 0; f < Count() && !any; ++f) {
        auto [a, b, c] = m.VertexIDs(f);
        any = a == b || b == c || a == c;
    }
    if (!any) return;
    for (std::uint32_t f = 0; f < Count();) {
        int collapsed = -1;
        for (int k = 0; k < 3 && collapsed < 0; ++k) {
            if (m.T[3 * std::size_t(f) + k] == m.T[3 * std::size_t(f) + (k + 1) % 3]) collapsed = k;
        }
        if (collapsed < 0 || m.Area(f) > kCollapsedArea) {
            ++f;
            continue;
        }
        std::uint32_t d = n[f][(collapsed + 1) % 3], e = n[f][(collapsed + 2) % 3];
        // The two other edges lie on each other: their neighbours become neighbours.
        Replace(d, f, d == e ? NoNeighbor : e);
        Replace(e, f, d == e ? NoNeighbor : d);
        n[f] = {NoNeighbor, NoNeighbor, NoNeighbor};
        DelFacet(f);
        ++report_.CollapsedFacets;
    }
}

void Fixer::FixDegenerateFacets() {
    for (std::uint32_t f = 0; f < Count();) {
        auto [a, b, c] = m.VertexIDs(f);
        auto [p0, p1, p2] = m.Tri(f);
        bool degenerate = a == b || b == c || a == c || IsDgnrt(p0, p1, p2, kDegenerateEps);
        if (degenerate && DropDegenerateFacet(f)) continue;  // the last facet moved into slot f
        ++f;
    }
}

bool Fixer::DropDegenerateFacet(std::uint32_t a) {
    auto corner = [&](std::uint32_t f, int k) -> std::uint32_t& { return m.T[3 * std::size_t(f) + (k % 3)]; };
    auto at = [&](std::uint32_t f, int k) { return m.V[corner(f, k)]; };
    for (int k = 0; k < 3; ++k) {
        if (!Coincide(at(a, k), at(a, k + 1))) continue;
        // Two distinct vertices at one place: the neighbours linked below share no edge by
        // vertex numbers, which a rebuilt table would not link.
        if (corner(a, k) != corner(a, k + 1)) linkedByPosition_ = true;
        std::uint32_t d = n[a][(k + 2) % 3], e = n[a][(k + 1) % 3];
        Replace(d, a, d == e ? NoNeighbor : e);
        Replace(e, a, d == e ? NoNeighbor : d);
        n[a] = {NoNeighbor, NoNeighbor, NoNeighbor};
        DelFacet(a);
        ++report_.DegenerateFacets;
        return true;
    }
    int k = -1;
    for (int c = 0; c < 3 && k < 0; ++c) {
        if (at(a, c + 1).Sub(at(a, c)).Dot(at(a, c + 2).Sub(at(a, c))) < 0) k = c;
    }
    if (k < 0) return false;
    std::uint32_t d = n[a][(k + 1) % 3];
    if (d == NoNeighbor || d == a) {
        DelFacet(a);
        ++report_.DegenerateFacets;
        return true;
    }
    int j = -1;
    for (int s = 0; s < 3; ++s) {
        if (n[d][s] == a) j = s;
    }
    std::uint32_t A0 = corner(a, k), A1 = corner(a, k + 1), A2 = corner(a, k + 2);
    // Only a neighbour that runs the long edge the other way can take part: one wound like a
    // would come out of the flip as a's copy.
    if (j < 0 || corner(d, j) != A2 || corner(d, j + 1) != A1) {
        return false;
    }
    std::uint32_t D = corner(d, j + 2);
    // The flip must leave two sound facets; a flip that would only trade one sliver for another
    // is not made (a later repair would flip it back).
    geometry::Vertex pA0 = m.V[A0], pA1 = m.V[A1], pA2 = m.V[A2], pD = m.V[D];
    // The test leans on the first corner; the facets may start at any corner later on.
    auto sliver = [](geometry::Vertex p, geometry::Vertex q, geometry::Vertex r) {
        return IsDgnrt(p, q, r, kDegenerateEps) || IsDgnrt(q, r, p, kDegenerateEps) || IsDgnrt(r, p, q, kDegenerateEps);
    };
    if (sliver(pA0, pA1, pD) || sliver(pA2, pA0, pD) || D == A0) return false;
    std::uint32_t aAcross2 = n[a][(k + 2) % 3], dAcross1 = n[d][(j + 1) % 3];
    corner(a, k + 2) = D;   // a = A0, A1, D
    corner(d, j + 1) = A0;  // d = d[j], A0, D
    n[d][j] = aAcross2;
    Replace(aAcross2, a, d);
    n[a][(k + 1) % 3] = dAcross1;
    Replace(dAcross1, d, a);
    n[d][(j + 1) % 3] = a;
    n[a][(k + 2) % 3] = d;
    ++report_.EdgeFlips;
    return false;
}

// --- step 8: duplicate facets ---

std::vector<std::uint32_t> Fixer::DuplicateFacets() const {
    // Duplicates share their smallest vertex: bucket the facets by it (in facet order, so the
    // first occurrence comes first) and compare within each small bucket.
    std::uint32_t count = Count();
    std::size_t vertices = 0;
    for (std::uint32_t i : m.T) vertices = std::max<std::size_t>(vertices, i + 1);
    std::vector<std::uint32_t> start(vertices + 1, 0), facets(count);
    std::vector<SortedFct> keys(count);
    for (std::uint32_t f = 0; f < count; ++f) {
        auto [a, b, c] = m.VertexIDs(f);
        keys[f] = SortFct(a, b, c);
        ++start[keys[f].p0 + 1];
    }
    for (std::size_t v = 1; v < start.size(); ++v) start[v] += start[v - 1];
    std::vector<std::uint32_t> fill(start.begin(), start.end() - 1);
    for (std::uint32_t f = 0; f < count; ++f) facets[fill[keys[f].p0]++] = f;
    std::vector<std::uint32_t> duplicates;
    for (std::size_t v = 0; v < vertices; ++v) {
        for (std::uint32_t i = start[v]; i < start[v + 1]; ++i) {
            for (std::uint32_t j = start[v]; j < i; ++j) {
                if (keys[facets[i]] == keys[facets[j]]) {
                    duplicates.push_back(facets[i]);
                    break;
                }
            }
        }
    }
    std::sort(duplicates.begin(), duplicates.end());
    return duplicates;
}

// --- step 9: unreferenced vertices: DelUnrefPnts (fixer_removal.cpp) ---

// --- step 10: holes ---

void Fixer::FillHoles() {
    std::vector<BorderEdge> borders = FacetBorders(m, n);
    if (borders.empty()) return;
    std::vector<std::vector<std::uint32_t>> chains = BorderChains(borders);
    // Only vertices on a hole's rim can be corners of the facets that fill it, so only edges
    // and facets between rim vertices are looked at below.
    std::vector<bool> onRim(m.V.size(), false);
    for (const auto& chain : chains) {
        for (std::uint32_t v : chain) {
            if (v < onRim.size()) onRim[v] = true;
        }
    }
    auto rimEdge = [&](std::uint32_t a, std::uint32_t b) {
        return a < onRim.size() && b < onRim.size() && onRim[a] && onRim[b];
    };
    // The edges the mesh has between rim vertices: a hole's triangulation must not add a facet
    // along one of them (that edge would then be shared by three facets, and the next repair
    // would tear it out). Nor may it add a facet the mesh already has: a lone facet whose copy
    // the duplicate step removed would otherwise get its copy back.
    std::unordered_set<std::uint64_t> existing;
    auto key = [](std::uint32_t a, std::uint32_t b) { return (std::uint64_t(std::min(a, b)) << 32) | std::max(a, b); };
    for (std::size_t f = 0; f < m.Count(); ++f) {
        for (int k = 0; k < 3; ++k) {
            std::uint32_t a = m.T[3 * f + k], b = m.T[3 * f + (k + 1) % 3];
            if (rimEdge(a, b)) existing.insert(key(a, b));
        }
    }
    std::unordered_set<std::uint64_t> rimFacets;  // facets whose three edges are all border edges
    auto facetKey = [](std::uint32_t a, std::uint32_t b, std::uint32_t c) {
        SortedFct s = SortFct(a, b, c);
        return (std::uint64_t(s.p0) * 0x9E3779B97F4A7C15ull) ^ (std::uint64_t(s.p1) << 21) ^ std::uint64_t(s.p2);
    };
    for (std::uint32_t f = 0; f < m.Count(); ++f) {
        if (n[f][0] == NoNeighbor && n[f][1] == NoNeighbor && n[f][2] == NoNeighbor) {
            auto [a, b, c] = m.VertexIDs(f);
            rimFacets.insert(facetKey(a, b, c));
        }
    }
    const std::uint32_t firstNew = Count();
    for (const auto& chain : chains) {
        std::size_t edges = ChainEdges(chain);
        // An open chain is no hole: closing it would only leave a new border edge behind.
        if (!IsClosedChain(chain) || edges > HoleThreshold || edges > kMaxHoleEdges) {
            ++report_.HolesLeftOpen;
            continue;
        }
        auto facets = FillHoleLiepa(m, chain);
        if (facets.empty()) {
            ++report_.HolesLeftOpen;
            continue;
        }
        std::unordered_set<std::uint64_t> rim;
        for (std::size_t i = 0; i + 1 < chain.size(); ++i) rim.insert(key(chain[i], chain[i + 1]));
        bool clashes = facets.size() == 1 && rimFacets.count(facetKey(facets[0][0], facets[0][1], facets[0][2]));
        for (const auto& t : facets) {
            for (int k = 0; k < 3 && !clashes; ++k) {
                std::uint64_t e = key(t[k], t[(k + 1) % 3]);
                clashes = !rim.count(e) && existing.count(e);
            }
        }
        if (clashes) {
            ++report_.HolesLeftOpen;
            continue;
        }
        for (const auto& t : facets) {
            m.T.insert(m.T.end(), t.begin(), t.end());
            for (int k = 0; k < 3; ++k) existing.insert(key(t[k], t[(k + 1) % 3]));
        }
        ++report_.HolesFilled;
        report_.HoleFacets += std::uint32_t(facets.size());
        work_.Check();
    }
    if (report_.HolesFilled)
        log::Add(kModule, log::Notice, "Holes filled", report_.HolesFilled, "facets added", report_.HoleFacets);
    LinkNewFacets(firstNew);
}

// Brings the adjacency table up to the facets from firstNew on, as a rebuild would. A new facet
// lies along no edge that two older facets share (hole filling refuses such facets), so every
// edge it has is either a border edge of the older facets or an edge of new facets only: the
// open slots of the table and the slots of the new facets hold every copy of those edges.
void Fixer::LinkNewFacets(std::uint32_t firstNew) {
    n.resize(Count(), {NoNeighbor, NoNeighbor, NoNeighbor});
    if (firstNew == Count()) return;
    struct Slot {
        std::uint64_t edge;
        std::uint32_t f;
        int k;
    };
    std::vector<Slot> open;
    for (std::uint32_t f = 0; f < Count(); ++f) {
        for (int k = 0; k < 3; ++k) {
            if (n[f][k] != NoNeighbor) continue;
            std::uint32_t a = m.T[3 * std::size_t(f) + k], b = m.T[3 * std::size_t(f) + (k + 1) % 3];
            open.push_back({(std::uint64_t(std::max(a, b)) << 32) | std::min(a, b), f, k});
        }
    }
    std::sort(open.begin(), open.end(), [](const Slot& x, const Slot& y) {
        return x.edge != y.edge ? x.edge < y.edge : x.f != y.f ? x.f < y.f : x.k < y.k;
    });
    for (std::size_t i = 0; i < open.size();) {
        std::size_t j = i + 1;
        while (j < open.size() && open[j].edge == open[i].edge) ++j;
        if (j - i == 2 && (open[i].f >= firstNew || open[i + 1].f >= firstNew)) {
            n[open[i].f][open[i].k] = open[i + 1].f;
            n[open[i + 1].f][open[i + 1].k] = open[i].f;
        }
        i = j;
    }
}

// A closed part whose facets all agree but point inward slices as empty space: it is turned
// outside out, unless it lies inside an outward part (a hollowed model's cavity).
void Fixer::TurnInsideOutParts() {
    // The table is otherwise kept in step with the facets (hole filling links its facets in).
    if (linkedByPosition_) Rebuild();
    // A filled hole may join parts that were wound apart: they are brought into line first.
    if (report_.HolesFilled && !EvalNrml(m, n)) {
        std::uint32_t flippedBefore = report_.FlippedFacets;
        HarmoniseWinding();
        report_.FlippedFacets += flippedBefore;
    }
    Windings w = ClassifyWindings(m, n);
    // The cavity of a hollowed model faces inward on purpose.
    const std::vector<bool> cavity = Cavities(m, n, w);
    for (std::uint32_t c = 0; c < w.count; ++c) {
        if (cavity[c] || w.minority[c] != 0 || !IsClosed(n, w, c)) continue;
        std::span<const std::uint32_t> facets(w.order.data() + w.start[c], w.start[c + 1] - w.start[c]);
        if (SignedVolume6(m, facets) >= 0) continue;
        for (std::uint32_t f : facets) std::swap(m.T[3 * std::size_t(f) + 1], m.T[3 * std::size_t(f) + 2]);
        ++report_.InsideOutParts;
        report_.InsideOutFacets += std::uint32_t(facets.size());
        log::Add(kModule, log::Notice, "Turned an inside-out part outward", "facets", facets.size());
    }
}

// Edge flips and new facets may have moved a facet's lowest corner away from the front, and
// removals moved facets out of the bottom-up order: restore both, keeping the order of an
// untouched mesh as it came.
void Fixer::Normalise() {
    if (!report_.Changed()) return;
    n.clear();  // rotated corners change what each slot of the table means
    for (std::uint32_t f = 0; f < Count(); ++f) {
        auto ids = m.VertexIDSlice(f);
        float z0 = m.V[ids[0]].Z, z1 = m.V[ids[1]].Z, z2 = m.V[ids[2]].Z;
        if (z0 <= z1 && z0 <= z2) continue;
        if (z1 < z2) std::rotate(ids.begin(), ids.begin() + 1, ids.end());
        else std::rotate(ids.begin(), ids.begin() + 2, ids.end());
    }
    auto key = [&](std::uint32_t f) { return ZKey(m.V[m.T[3 * std::size_t(f)]].Z); };
    bool sorted = true;
    for (std::uint32_t f = 1; f < Count() && sorted; ++f) sorted = key(f - 1) <= key(f);
    if (sorted) return;
    // A stable counting sort over the 0.1 mm steps: a model is at most a few thousand steps
    // tall, far fewer than it has facets.
    std::int64_t lo = key(0), hi = key(0);
    for (std::uint32_t f = 1; f < Count(); ++f) lo = std::min(lo, key(f)), hi = std::max(hi, key(f));
    std::vector<std::uint32_t> T(m.T.size());
    if (hi - lo <= std::int64_t(Count()) + 1024) {
        std::vector<std::uint32_t> start(std::size_t(hi - lo) + 2, 0);
        for (std::uint32_t f = 0; f < Count(); ++f) ++start[std::size_t(key(f) - lo) + 1];
        for (std::size_t i = 1; i < start.size(); ++i) start[i] += start[i - 1];
        for (std::uint32_t f = 0; f < Count(); ++f) {
            std::copy_n(m.T.begin() + 3 * std::ptrdiff_t(f), 3,
                        T.begin() + 3 * std::ptrdiff_t(start[std::size_t(key(f) - lo)]++));
        }
    } else {
        std::vector<std::uint32_t> order(Count());
        for (std::uint32_t f = 0; f < Count(); ++f) order[f] = f;
        std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return key(a) < key(b); });
        for (std::uint32_t i = 0; i < order.size(); ++i)
            std::copy_n(m.T.begin() + 3 * std::ptrdiff_t(order[i]), 3, T.begin() + 3 * std::ptrdiff_t(i));
    }
    m.T = std::move(T);
}

}  // namespace stiltwork::meshops
