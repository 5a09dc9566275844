#include "supports/point_clusters.hpp"

#include <algorithm>
#include <map>
#include <numeric>
#include <unordered_map>

#include "supports/grid_2d.hpp"

namespace stiltwork::supports {

using geometry::Vertex;

namespace {

// Member map to clusters: each root's list starts with the root, then its members.
std::vector<std::vector<int>> GroupMembers(const std::map<int, int>& member) {
    std::map<int, std::vector<int>> byRoot;
    for (auto [m, r] : member) {
        auto& list = byRoot[r];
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
    std::unordered_map<int, Vertex> pos;
    for (const auto& p : points) pos[p.ID] = p.Position();
    Grid2D grid = Grid2D::InitiateOverlapWithPoints(mesh, points, 50);
    std::map<int, int> member;  // point -> root
    std::unordered_map<int, int> count;
    int m = maxMembers + 1;
    auto close = [&](int a, int b) { return pos[a].Distance(pos[b]) < radius; };
    auto rootOf = [&](int id) {
        auto it = member.find(id);
        return it == member.end() ? -1 : it->second;
    };
    auto makeRoot = [&](int id) {
        if (member.count(id)) return;
        member[id] = id;
        count[id] = 0;
    };
    // A pair is judged once, however many overlapping cells hold both points: counting it again
    // in every shared cell would fill a root's member count with the same neighbours and split
    // three coinciding points into two heads. It is judged in the first cell that holds both,
    // found from each point's few cells, so no list of judged pairs grows with the square of a
    // dense cell's points (5 000 points in one cell kept 12.5 million pairs, 600 MB).
    std::unordered_map<int, std::vector<int>> cellsOf;  // point -> the cells holding it, ascending
    for (std::size_t c = 0; c < grid.Cells.size(); c++)
        for (const SupportPoint& sp : grid.Cells[c].SupportPoints) cellsOf[sp.ID].push_back(int(c));
    auto sharedEarlier = [&](int p, int q, int cell) {
        const std::vector<int>& a = cellsOf[p];
        const std::vector<int>& b = cellsOf[q];
        for (int ca : a) {
            if (ca >= cell) return false;
            if (std::find(b.begin(), b.end(), ca) != b.end()) return true;
        }
        return false;
    };
    for (std::size_t c = 0; c < grid.Cells.size(); c++) {
        const auto& sp = grid.Cells[c].SupportPoints;
        if (sp.size() == 1) makeRoot(sp[0].ID);
        for (std::size_t i = 0; i < sp.size(); i++) {
            work.Check();
            for (std::size_t j = i + 1; j < sp.size(); j++) {
                int p = sp[i].ID, q = sp[j].ID;
                if (p == q || sharedEarlier(p, q, int(c))) continue;
                if (!close(p, q)) {
                    makeRoot(p);
                    makeRoot(q);
                    continue;
                }
                int rp = rootOf(p), rq = rootOf(q);
                if (rp >= 0 && count.count(rp) && count[rp] < m) {
                    if (close(q, rp)) {
                        member[q] = rp;
                        count[rp]++;
                    }
                } else if (rq >= 0 && count.count(rq) && count[rq] < m) {
                    if (close(p, rq)) {
                        member[p] = rq;
                        count[rq]++;
                    }
                } else if (count.count(p)) {
                    count[p]++;
                    member[q] = count[p] < m ? p : q;
                } else {
                    count[p] = 1;
                    member[q] = p;
                }
            }
        }
    }
    return GroupMembers(member);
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
