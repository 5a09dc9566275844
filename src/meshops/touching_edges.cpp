#include "meshops/touching_edges.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>

namespace stiltwork::meshops {

namespace {

using Vec = std::array<double, 3>;

constexpr double kPi = 3.14159265358979323846;
// Facets whose directions about the edge differ by less than this lie on one another.
constexpr double kSameAngle_rad = 1e-6;
// Pairs of facets lying on one another that are tried both ways round (2^4 orders at most).
constexpr std::size_t kMaxTies = 4;

Vec Of(const geometry::Vertex& v) { return {v.X, v.Y, v.Z}; }
Vec Minus(Vec a, Vec b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
double Dot(Vec a, Vec b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Vec Cross(Vec a, Vec b) { return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]}; }

// The facet's corner slot whose edge runs from p to q, or -1.
int Runs(const geometry::Tris& mesh, std::uint32_t f, std::uint32_t p, std::uint32_t q) {
    for (int k = 0; k < 3; ++k) {
        if (mesh.T[3 * std::size_t(f) + k] == p && mesh.T[3 * std::size_t(f) + (k + 1) % 3] == q) return k;
    }
    return -1;
}

}  // namespace

std::vector<std::uint32_t> PairAroundEdge(const geometry::Tris& mesh, std::uint32_t lo, std::uint32_t hi,
                                          std::span<const std::uint32_t> facets) {
    const std::size_t count = facets.size();
    if (count < 2 || count % 2) return {};
    const Vec a = Of(mesh.V[lo]), axis = Minus(Of(mesh.V[hi]), a);
    const double axis2 = Dot(axis, axis);
    if (!(axis2 > 0)) return {};
    std::vector<int> forward(count);
    std::vector<double> angle(count);
    Vec ref{}, side{};
    int ahead = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t f = facets[i];
        int k = Runs(mesh, f, lo, hi);
        forward[i] = k >= 0;
        if (k < 0) k = Runs(mesh, f, hi, lo);
        if (k < 0) return {};  // not a facet of this edge
        ahead += forward[i] ? 1 : -1;
        // The facet's far corner seen along the edge: its direction about the edge.
        Vec w = Minus(Of(mesh.V[mesh.T[3 * std::size_t(f) + (k + 2) % 3]]), a);
        Vec p =
            Minus(w, {axis[0] * Dot(w, axis) / axis2, axis[1] * Dot(w, axis) / axis2, axis[2] * Dot(w, axis) / axis2});
        if (!(Dot(p, p) > 0)) return {};  // a sliver lying on the edge has no direction
        if (i == 0) {
            ref = p;
            side = Cross(axis, p);
            for (double& x : side) x /= std::sqrt(axis2);  // as long as ref, a quarter turn on
        }
        double t = std::atan2(Dot(side, p), Dot(ref, p));
        if (t < 0) t += 2 * kPi;
        angle[i] = t > 2 * kPi - kSameAngle_rad ? 0 : t;
    }
    if (ahead != 0) return {};
    std::vector<std::uint32_t> order(count);
    std::iota(order.begin(), order.end(), 0u);
    std::sort(order.begin(), order.end(), [&](std::uint32_t x, std::uint32_t y) { return angle[x] < angle[y]; });
    // Facets that lie on one another round the edge: two parts pressed together along a face
    // (each with its own facets there, wound against each other). Either may come first going
    // round; each pair of them is tried both ways.
    std::vector<std::size_t> ties;
    for (std::size_t i = 0; i + 1 < count; ++i) {
        if (angle[order[i + 1]] - angle[order[i]] > kSameAngle_rad) continue;
        if (forward[order[i]] == forward[order[i + 1]]) return {};  // one part's facets doubled
        if (i + 2 < count && angle[order[i + 2]] - angle[order[i + 1]] <= kSameAngle_rad) return {};
        ties.push_back(i++);
    }
    if (ties.size() > kMaxTies) return {};
    for (std::uint32_t flips = 0; flips < (1u << ties.size()); ++flips) {
        std::vector<std::uint32_t> around = order;
        for (std::size_t t = 0; t < ties.size(); ++t) {
            if (flips >> t & 1) std::swap(around[ties[t]], around[ties[t] + 1]);
        }
        std::vector<std::uint32_t> partner(count, std::uint32_t(-1));
        bool paired = true;
        for (std::size_t i = 0; i < count && paired; ++i) {
            if (!forward[around[i]]) continue;
            std::uint32_t behind = around[(i + count - 1) % count];
            paired = !forward[behind];  // else two parts' material would overlap here
            partner[around[i]] = behind;
            partner[behind] = around[i];
        }
        if (paired) return partner;
    }
    return {};
}

std::uint32_t LinkTouchingEdges(const geometry::Tris& mesh, geometry::Neighbors& nbrs) {
    struct Slot {
        std::uint64_t edge;  // larger vertex index in the high half
        std::uint32_t f;
        int k;
    };
    std::vector<Slot> open;
    for (std::uint32_t f = 0; f < nbrs.size(); ++f) {
        for (int k = 0; k < 3; ++k) {
            if (nbrs[f][k] != geometry::NoNeighbor) continue;
            std::uint32_t p = mesh.T[3 * std::size_t(f) + k], q = mesh.T[3 * std::size_t(f) + (k + 1) % 3];
            if (p == q) continue;
            open.push_back({(std::uint64_t(std::max(p, q)) << 32) | std::min(p, q), f, k});
        }
    }
    std::sort(open.begin(), open.end(),
              [](const Slot& x, const Slot& y) { return x.edge != y.edge ? x.edge < y.edge : x.f < y.f; });
    std::uint32_t linked = 0;
    std::vector<std::uint32_t> group;
    for (std::size_t i = 0; i < open.size();) {
        std::size_t j = i + 1;
        while (j < open.size() && open[j].edge == open[i].edge) ++j;
        if (j - i >= 4) {
            group.clear();
            for (std::size_t e = i; e < j; ++e) group.push_back(open[e].f);
            std::uint32_t lo = std::uint32_t(open[i].edge), hi = std::uint32_t(open[i].edge >> 32);
            std::vector<std::uint32_t> partner = PairAroundEdge(mesh, lo, hi, group);
            if (!partner.empty()) {
                for (std::size_t e = 0; e < group.size(); ++e) nbrs[open[i + e].f][open[i + e].k] = group[partner[e]];
                ++linked;
            }
        }
        i = j;
    }
    return linked;
}

}  // namespace stiltwork::meshops
