// The Fixer's facet and vertex removal: every removal moves the last facet (vertex) into the
// freed slot, and the single-facet removal keeps the adjacency table in step with the mesh.
#include <algorithm>
#include <functional>

#include "core/error.hpp"
#include "core/log.hpp"
#include "meshops/fixer.hpp"

namespace stiltwork::meshops {

using geometry::NoNeighbor;

// Changes the first matching slot only. Two facets that share two edges name each other twice, and
// DelFacet calls this once per slot, so each call settles one link.
void Fixer::Replace(std::uint32_t facet, std::uint32_t from, std::uint32_t to) {
    if (facet == NoNeighbor || facet >= n.size()) return;
    for (std::uint32_t& g : n[facet]) {
        if (g == from) {
            g = to;
            return;
        }
    }
}

void Fixer::CheckTable() const {
    if (n.size() != Count()) {
        log::Add("repair", log::Error, "neighborhood length is NOT consistent with index buffer length");
        Fail("neighborhood length is NOT consistent with index buffer length");
    }
}

bool Fixer::DelFacet(std::uint32_t f) {
    if (f >= Count()) return false;
    // Unlinking f comes before the last facet moves: if last is a neighbour of f, its row already
    // holds NoNeighbor there when it is copied into slot f, so the moved facet does not name
    // itself.
    for (std::uint32_t g : n[f]) {
        if (g != f) Replace(g, f, NoNeighbor);
    }
    std::uint32_t last = Count() - 1;
    if (f != last) {
        std::copy_n(m.T.begin() + 3 * std::ptrdiff_t(last), 3, m.T.begin() + 3 * std::ptrdiff_t(f));
        for (std::uint32_t g : n[last]) {
            if (g != last) Replace(g, last, f);
        }
        n[f] = n[last];
        for (std::uint32_t& g : n[f]) {
            if (g == last) g = f;
        }
    }
    m.T.resize(m.T.size() - 3);
    n.pop_back();
    CheckTable();
    return true;
}

void Fixer::DelFacets(std::vector<std::uint32_t> list) {
    // With the highest number first, the facet moved in is not one still to be removed. Of five
    // facets with the list {1, 4}, 4 goes first and 3 then moves into slot 1; the other way round,
    // 4 would move into slot 1 and survive. The numbers must be distinct: a repeated 1 would
    // remove the facet just moved there.
    std::sort(list.begin(), list.end(), std::greater<>());
    for (std::uint32_t f : list) {
        if (f >= Count()) continue;
        std::uint32_t last = Count() - 1;
        if (f != last) std::copy_n(m.T.begin() + 3 * std::ptrdiff_t(last), 3, m.T.begin() + 3 * std::ptrdiff_t(f));
        m.T.resize(m.T.size() - 3);
    }
}

void Fixer::SortDedupDel(std::vector<std::uint32_t> list) {
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
    DelFacets(std::move(list));
}

Fixer::Incidence Fixer::BuildIncidence() const {
    Incidence inc;
    std::size_t vertices = m.V.size();
    inc.start.assign(vertices + 1, 0);
    for (std::uint32_t i : m.T) {
        if (i < vertices) ++inc.start[i + 1];
    }
    for (std::size_t v = 1; v <= vertices; ++v) inc.start[v] += inc.start[v - 1];
    inc.facets.resize(inc.start[vertices]);
    // Write positions, one per vertex, advanced as facets are placed, while start keeps the list
    // bounds.
    std::vector<std::uint32_t> fill(inc.start.begin(), inc.start.end() - 1);
    for (std::size_t t = 0; t < m.T.size(); ++t) {
        if (m.T[t] < vertices) inc.facets[fill[m.T[t]]++] = std::uint32_t(t / 3);
    }
    inc.list.resize(vertices);
    for (std::uint32_t v = 0; v < vertices; ++v) inc.list[v] = v;
    return inc;
}

// v must be a vertex no facet uses: only the facets of the last vertex are renumbered here.
void Fixer::DelPnt(std::uint32_t v, Incidence& incidence) {
    if (incidence.list.size() != m.V.size()) Fail("vertex buffer length mismatch");
    std::uint32_t last = m.VertexCount() - 1;
    m.V[v] = m.V[last];
    m.V.pop_back();
    if (v != last) {
        // A facet that names the last vertex at two corners is in its list twice, so each visit
        // renumbers one of them.
        for (std::uint32_t f : incidence.Of(last)) {
            auto ids = m.VertexIDSlice(f);
            auto it = std::find(ids.begin(), ids.end(), last);
            if (it == ids.end()) Fail("this triangle is expected to contain the last vertex but it doesn't");
            *it = v;
        }
    }
    // Slot v takes over the moved vertex's list number; the facet lists themselves stay where they
    // are.
    incidence.list[v] = incidence.list[last];
    incidence.list.pop_back();
}

std::uint32_t Fixer::DelUnrefPnts() {
    std::vector<bool> used(m.V.size(), false);
    for (std::uint32_t i : m.T) {
        if (i < used.size()) used[i] = true;
    }
    if (std::all_of(used.begin(), used.end(), [](bool u) { return u; })) return 0;
    Incidence incidence = BuildIncidence();
    std::uint32_t removed = 0;
    // v stays put after a removal, because the vertex moved into its slot has to be examined too.
    for (std::uint32_t v = 0; v < m.VertexCount();) {
        if (!incidence.Of(v).empty()) {
            ++v;
            continue;
        }
        DelPnt(v, incidence);
        ++removed;
    }
    return removed;
}

}  // namespace stiltwork::meshops
