#include "supports/point_clusters.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <numeric>
#include <unordered_map>

#include "geometry/weld_map.hpp"
#include "supports/grid_2d.hpp"

namespace stiltwork::supports {

using geometry::Vertex;

namespace {

// Member map to clusters: each root's list starts with the root, then its members.
std::vector<std::vector<int>> GroupMembers(const std::map<int, int>& member) {
    std::map<int, std::vector<int>> byRoot;
    for (auto [m, r] : member) {
        auto& list = byRoot[r];
        // The root is taken from the value side of the map, so it heads its list even when it has
        // no entry of its own as a member.
        if (list.empty()) list.push_back(r);
        if (m != r) list.push_back(m);
    }
    std::vector<std::vector<int>> out;
    out.reserve(byRoot.size());
    for (auto& [r, list] : byRoot) out.push_back(std::move(list));
    return out;
}

}  // namespace

std::vector<std::vector<int>> ClusterSupportPoints(const geometry::Mesh& mesh, std::span<const SupportPoint> points,
                                                   int maxMembers, float radius, const jobs::Progress& work) {
    // Points by rank of their ID (ranks follow the IDs, so ID order is rank order); a repeated ID
    // is one point, at its last position.
    std::vector<int> ids;
    ids.reserve(points.size());
    for (const auto& p : points) ids.push_back(p.ID);
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    const int n = int(ids.size());
    auto rank = [&](int id) { return int(std::lower_bound(ids.begin(), ids.end(), id) - ids.begin()); };
    std::vector<Vertex> pos(static_cast<std::size_t>(n));
    for (const auto& p : points) pos[std::size_t(rank(p.ID))] = p.Position();
    auto close = [&](int a, int b) { return pos[std::size_t(a)].Distance(pos[std::size_t(b)]) < radius; };

    // Only a point with another within the radius can join a cluster or take members: every
    // other point is a root of its own wherever a cell holds it with another point or alone.
    // Those few are found on a lattice of the radius, and only the pairs of a cell that hold one
    // of them are judged, in the order the cells give: a dense cell (5 000 points on a 7 mm cube)
    // no longer costs the square of its points, and the clusters are the ones the judging of
    // every pair in that order makes.
    std::vector<char> near(static_cast<std::size_t>(n), 0);
    if (radius > 0) {
        // A lattice cell by its coordinates, held to 32 bits (cells that then share a key only
        // share a list: every pair in it is still measured).
        auto cellOf = [&](const Vertex& v) {
            auto c = [&](float x) { return std::clamp<double>(std::floor(x / radius), INT32_MIN, INT32_MAX); };
            return std::array<long long, 3>{(long long)c(v.X), (long long)c(v.Y), (long long)c(v.Z)};
        };
        auto key = [](long long x, long long y, long long z) {
            return std::uint64_t(geometry::WeldMap::Hash({std::int32_t(x), std::int32_t(y), std::int32_t(z)}));
        };
        std::unordered_map<std::uint64_t, std::vector<int>> lattice;
        lattice.reserve(std::size_t(n));
        for (int a = 0; a < n; a++) {
            if (!std::isfinite(pos[a].X) || !std::isfinite(pos[a].Y) || !std::isfinite(pos[a].Z)) continue;
            auto c = cellOf(pos[a]);
            lattice[key(c[0], c[1], c[2])].push_back(a);
        }
        for (int a = 0; a < n; a++) {
            if (near[a] || !std::isfinite(pos[a].X) || !std::isfinite(pos[a].Y) || !std::isfinite(pos[a].Z)) continue;
            auto c = cellOf(pos[a]);
            for (long long dx = -1; dx <= 1; dx++)
                for (long long dy = -1; dy <= 1; dy++)
                    for (long long dz = -1; dz <= 1; dz++) {
                        auto it = lattice.find(key(c[0] + dx, c[1] + dy, c[2] + dz));
                        if (it == lattice.end()) continue;
                        for (int b : it->second)
                            if (b != a && close(a, b)) near[a] = near[b] = 1;
                    }
        }
    }

    Grid2D grid = Grid2D::InitiateOverlapWithPoints(mesh, points, 50);
    constexpr int kNone = -1;
    std::vector<int> member(static_cast<std::size_t>(n), kNone);  // point -> root
    std::vector<int> count(static_cast<std::size_t>(n), kNone);   // a root's members, kNone before it has a count
    const int m = maxMembers + 1;
    auto makeRoot = [&](int a) {
        if (member[a] != kNone) return;
        member[a] = a;
        count[a] = 0;
    };
    // A pair is judged once, however many overlapping cells hold both points: counting it again
    // in every shared cell would fill a root's member count with the same neighbours and split
    // three coinciding points into two heads. It is judged in the first cell that holds both,
    // found from each point's few cells.
    std::vector<std::vector<int>> cellsOf(static_cast<std::size_t>(n));  // the cells holding a point, ascending
    std::vector<std::vector<int>> cellRanks(grid.Cells.size());
    for (std::size_t c = 0; c < grid.Cells.size(); c++) {
        for (const SupportPoint& sp : grid.Cells[c].SupportPoints) {
            const int a = rank(sp.ID);
            cellRanks[c].push_back(a);
            cellsOf[a].push_back(int(c));
        }
    }
    auto sharedEarlier = [&](int p, int q, int cell) {
        const std::vector<int>& a = cellsOf[p];
        const std::vector<int>& b = cellsOf[q];
        for (int ca : a) {
            if (ca >= cell) return false;
            if (std::find(b.begin(), b.end(), ca) != b.end()) return true;
        }
        return false;
    };
    auto judge = [&](int p, int q, int cell) {
        if (p == q) return;
        if (!close(p, q)) {
            // Also when the pair was judged in an earlier cell: its points became roots there.
            makeRoot(p);
            makeRoot(q);
            return;
        }
        if (sharedEarlier(p, q, cell)) return;
        const int rp = member[p], rq = member[q];
        if (rp != kNone && count[rp] != kNone && count[rp] < m) {
            if (close(q, rp)) {
                member[q] = rp;
                count[rp]++;
            }
        } else if (rq != kNone && count[rq] != kNone && count[rq] < m) {
            if (close(p, rq)) {
                member[p] = rq;
                count[rq]++;
            }
        } else if (count[p] != kNone) {
            count[p]++;
            member[q] = count[p] < m ? p : q;
        } else {
            count[p] = 1;
            member[q] = p;
        }
    };
    std::vector<int> nearAt;
    for (std::size_t c = 0; c < grid.Cells.size(); c++) {
        const std::vector<int>& sp = cellRanks[c];
        work.Check();
        if (sp.size() == 1) makeRoot(sp[0]);
        bool twoPoints = false;
        nearAt.clear();
        for (std::size_t i = 0; i < sp.size(); i++) {
            if (sp[i] != sp[0]) twoPoints = true;
            if (near[sp[i]]) nearAt.push_back(int(i));
        }
        for (std::size_t i = 0; i < sp.size(); i++) {
            if (near[sp[i]]) {
                work.Check();
                for (std::size_t j = i + 1; j < sp.size(); j++) judge(sp[i], sp[j], int(c));
            } else {
                for (int j : nearAt)
                    if (std::size_t(j) > i) judge(sp[i], sp[std::size_t(j)], int(c));
            }
        }
        // The points of the cell with nothing near are roots: each met another point here.
        if (twoPoints)
            for (int a : sp)
                if (!near[a]) makeRoot(a);
    }
    std::map<int, int> byId;
    for (int a = 0; a < n; a++)
        if (member[a] != kNone) byId[ids[std::size_t(a)]] = ids[std::size_t(member[a])];
    return GroupMembers(byId);
}

std::vector<std::vector<int>> SimpleClusterSupportPillars(const geometry::Mesh& mesh, std::span<const int> ids,
                                                          const std::function<Vertex(int)>& position,
                                                          const std::function<bool(int, int)>& isClose,
                                                          int maxMembers) {
    std::vector<SupportPoint> pts;
    std::unordered_map<int, Vertex> pos;
    for (int id : ids) {
        Vertex v = position(id);
        pos[id] = v;
        SupportPoint p;
        p.ID = id;
        p.X = v.X, p.Y = v.Y, p.Z = v.Z;
        pts.push_back(p);
    }
    Grid2D grid = Grid2D::InitiateOverlapWithPoints(mesh, pts, 75);
    std::map<int, int> member;
    std::unordered_map<int, int> count;
    std::vector<Vertex> cellPts;
    for (int p : ids) {
        if (auto c = count.find(p); c != count.end() && c->second >= maxMembers) continue;
        if (auto t = member.find(p); t != member.end() && t->second != p) continue;
        Vertex pp = pos[p];
        int row, col;
        if (!grid.PointInGrid(pp.X, pp.Y, row, col)) continue;
        const auto& sp = grid.At(row, col).SupportPoints;
        cellPts.clear();
        for (const auto& s : sp) cellPts.push_back(s.Position());
        for (int k : Nearest(cellPts, int(cellPts.size()), pp.X, pp.Y, pp.Z)) {
            int q = sp[k].ID;
            if (member.count(q)) continue;
            if (!isClose(q, p)) continue;
            if (auto c = count.find(p); c != count.end() && c->second >= maxMembers) break;
            member[q] = p;
            count[p]++;
        }
    }
    return GroupMembers(member);
}

std::vector<int> Nearest(std::span<const Vertex> points, int k, float x, float y, float z) {
    Vertex c{x, y, z};
    std::vector<int> idx(points.size());
    std::iota(idx.begin(), idx.end(), 0);
    std::vector<float> d(points.size());
    for (std::size_t i = 0; i < points.size(); i++) d[i] = points[i].DistanceSquared(c);
    k = std::clamp(k, 0, int(points.size()));
    std::partial_sort(idx.begin(), idx.begin() + k, idx.end(), [&](int a, int b) { return d[a] < d[b]; });
    idx.resize(k);
    return idx;
}

}  // namespace stiltwork::supports
