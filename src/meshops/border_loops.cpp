/*
 * Turns the open rims of a mesh into triangles that would close them. Edges without a neighbour
 * are collected, chained greedily by lowest edge index into vertex lists, and cut apart where a
 * list meets the same vertex twice. The hole filler takes one such list and finds its cheapest
 * triangulation by dynamic programming over sub-polygons. The mesh is only read: all results are
 * indices into its vertices, so they hold only while that numbering stands.
 */
#include "meshops/border_loops.hpp"

#include "meshops/degenerate.hpp"

#include <algorithm>
#include <array>
#include <deque>
#include <limits>
#include <unordered_map>

namespace stiltwork::meshops {

std::vector<BorderEdge> FacetBorders(const geometry::Tris& mesh, const geometry::Neighbors& nbrs) {
    std::vector<BorderEdge> edges;
    for (std::uint32_t f = 0; f < nbrs.size(); ++f) {
        for (int k = 0; k < 3; ++k) {
            if (nbrs[f][k] != geometry::NoNeighbor) continue;
            // Corner 2 wraps round to corner 0. The facet's own direction is kept because
            // FillHoleLiepa relies on it for the winding of its triangles.
            edges.emplace_back(mesh.T[3 * std::size_t(f) + k], mesh.T[3 * std::size_t(f) + (k + 1) % 3]);
        }
    }
    return edges;
}

namespace {

// The edges starting (or ending) at each vertex in ascending edge order, each list read through
// a cursor that skips edges already chained: the first remaining edge that fits an end is found
// without rescanning the whole list.
class EdgeLookup {
  public:
    explicit EdgeLookup(std::span<const BorderEdge> edges) : used_(edges.size(), false) {
        for (std::uint32_t e = 0; e < edges.size(); ++e) {
            // Pushing in ascending order is what makes the entry under a list's cursor the lowest
            // unused edge.
            byStart_[edges[e].first].ids.push_back(e);
            byEnd_[edges[e].second].ids.push_back(e);
        }
    }
    void Use(std::uint32_t e) { used_[e] = true; }
    bool Used(std::uint32_t e) const { return used_[e]; }
    std::uint32_t FirstFrom(std::uint32_t v) { return First(byStart_, v); }
    std::uint32_t FirstTo(std::uint32_t v) { return First(byEnd_, v); }

    static constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

  private:
    struct List {
        std::vector<std::uint32_t> ids;
        std::size_t cursor = 0;
    };
    std::uint32_t First(std::unordered_map<std::uint32_t, List>& lists, std::uint32_t v) {
        auto it = lists.find(v);
        if (it == lists.end()) return kNone;
        // Taken by reference so that the cursor's progress is kept between calls. It only moves
        // forward, which is valid because Use is never undone.
        List& l = it->second;
        while (l.cursor < l.ids.size() && used_[l.ids[l.cursor]]) ++l.cursor;
        return l.cursor < l.ids.size() ? l.ids[l.cursor] : kNone;
    }
    std::vector<bool> used_;
    std::unordered_map<std::uint32_t, List> byStart_, byEnd_;
};

// Walks the chain, with `at` giving each vertex's index in `path`; meeting a vertex again cuts off
// everything since its first visit as a loop. For 1 2 3 4 2 5 1 the second 2 yields 2 3 4 2 and
// leaves path 1; the walk goes on as 1 2 5 and the last 1 yields 1 2 5 1.
std::vector<std::vector<std::uint32_t>> SplitAtPinches(const std::vector<std::uint32_t>& chain) {
    std::vector<std::vector<std::uint32_t>> loops;
    std::vector<std::uint32_t> path;
    std::unordered_map<std::uint32_t, std::size_t> at;
    for (std::uint32_t v : chain) {
        auto it = at.find(v);
        if (it != at.end()) {
            std::size_t from = it->second;
            std::vector<std::uint32_t> loop(path.begin() + std::ptrdiff_t(from), path.end());
            loop.push_back(v);
            for (std::size_t i = from; i < path.size(); ++i) at.erase(path[i]);
            path.resize(from);
            loops.push_back(std::move(loop));
        }
        // Also runs after a cut: the pinch vertex returns at the index it had, so the outer loop
        // continues through it.
        at[v] = path.size();
        path.push_back(v);
    }
    return loops;
}

}  // namespace

std::vector<std::vector<std::uint32_t>> BorderChains(std::span<const BorderEdge> edges) {
    std::unordered_map<std::uint32_t, std::uint32_t> borderCount;
    // Both ends count, so a vertex on one simple loop reaches 2 and one shared by two loops
    // reaches 4.
    for (auto [a, b] : edges) ++borderCount[a], ++borderCount[b];
    EdgeLookup lookup(edges);
    std::vector<std::vector<std::uint32_t>> chains;
    std::uint32_t next = 0;
    for (;;) {
        while (next < edges.size() && lookup.Used(next)) ++next;
        if (next == edges.size()) break;
        lookup.Use(next);
        std::deque<std::uint32_t> chain{edges[next].first, edges[next].second};
        while (chain.front() != chain.back()) {
            std::uint32_t b = chain.front(), c = chain.back();
            std::array<std::uint32_t, 4> fits{lookup.FirstFrom(c), lookup.FirstTo(b), lookup.FirstTo(c),
                                              lookup.FirstFrom(b)};
            // The lowest edge index wins whichever end it fits. kNone is the largest value, so it
            // comes out only when all four lookups are empty.
            std::uint32_t e = *std::min_element(fits.begin(), fits.end());
            if (e == EdgeLookup::kNone) break;
            lookup.Use(e);
            auto [d, f] = edges[e];
            // An edge may fit both ends, so the order of these tests decides where it goes. The
            // last two cases take the edge against its direction.
            if (d == c) chain.push_back(f);
            else if (f == b) chain.push_front(d);
            else if (f == c) chain.push_back(d);
            else chain.push_front(f);
        }
        std::vector<std::uint32_t> done(chain.begin(), chain.end());
        bool pinched = std::any_of(done.begin(), done.end(), [&](std::uint32_t v) { return borderCount[v] > 2; });
        // Without a pinch the chain is kept whole, even when it is still open.
        if (!pinched) {
            chains.push_back(std::move(done));
            continue;
        }
        for (auto& loop : SplitAtPinches(done)) chains.push_back(std::move(loop));
    }
    return chains;
}

std::vector<std::array<std::uint32_t, 3>> FillHoleLiepa(const geometry::Tris& mesh,
                                                        const std::vector<std::uint32_t>& chain) {
    std::vector<std::uint32_t> poly(chain.begin(), chain.end());
    if (IsClosedChain(poly)) poly.pop_back();
    std::size_t m = poly.size();
    std::vector<std::array<std::uint32_t, 3>> out;
    if (m < 3) return out;
    // A triangle without area would be torn out again by the next repair: it costs more than
    // any real one, and a hole that cannot be closed without one stays open.
    constexpr float kUnusable = std::numeric_limits<float>::infinity();
    auto area = [&](std::size_t a, std::size_t b, std::size_t c) {
        geometry::Vertex pa = mesh.V[poly[a]], pb = mesh.V[poly[b]], pc = mesh.V[poly[c]];
        // IsDgnrt looks only at the edges leaving its first point, so each corner takes a turn
        // there.
        if (IsDgnrt(pa, pb, pc, kDegenerateEps) || IsDgnrt(pb, pc, pa, kDegenerateEps) ||
            IsDgnrt(pc, pa, pb, kDegenerateEps)) {
            return kUnusable;
        }
        return pb.Sub(pa).Cross(pc.Sub(pa)).Length() * 0.5f;
    };
    // W[i * m + k] is the least area covering the polygon from i to k, and O the apex chosen over
    // side i-k. Adjacent corners enclose nothing and stay 0. Memory grows with the square of m,
    // time with its cube.
    std::vector<float> W(m * m, 0);
    std::vector<std::uint32_t> O(m * m, 0);
    for (std::size_t i = 0; i + 2 < m; ++i) {
        W[i * m + i + 2] = area(i, i + 1, i + 2);
        O[i * m + i + 2] = std::uint32_t(i + 1);
    }
    for (std::size_t s = 3; s < m; ++s) {
        for (std::size_t i = 0; i + s < m; ++i) {
            std::size_t k = i + s;
            float best = kUnusable;
            std::size_t bestT = i + 1;
            for (std::size_t t = i + 1; t < k; ++t) {
                // Both parts are shorter than s and already final. In a unit square, t = 1 and t =
                // 2 both cost 0.5 + 0.5 = 1, and the strict comparison keeps t = 1. An infinite
                // part never beats `best`.
                float w = W[i * m + t] + W[t * m + k] + area(i, t, k);
                if (w < best) best = w, bestT = t;
            }
            W[i * m + k] = best;
            O[i * m + k] = std::uint32_t(bestT);
        }
    }
    // The negated comparison turns away NaN as well as infinity.
    if (!(W[m - 1] < kUnusable)) return out;
    std::vector<std::pair<std::size_t, std::size_t>> spans{{0, m - 1}};
    while (!spans.empty()) {
        auto [i, k] = spans.back();
        spans.pop_back();
        std::size_t t = k - i == 2 ? i + 1 : O[i * m + k];
        // Descending order k, t, i gives the winding against the chain. Only spans of two or more
        // sides are pushed, so m corners give m - 2 triangles.
        out.push_back({poly[k], poly[t], poly[i]});
        if (t - i >= 2) spans.emplace_back(i, t);
        if (k - t >= 2) spans.emplace_back(t, k);
    }
    return out;
}

}  // namespace stiltwork::meshops
