/*
 * Answers each query with a linear scan over an unordered list, which is why removal may move
 * entries freely.
 */
#include "supports/pillar_index.hpp"

#include <algorithm>

namespace stiltwork::supports {

void PillarIndex::Remove(int id) {
    for (std::size_t i = 0; i < Index.size();) {
        if (Index[i].Idx == id) {
            // i does not advance here, because the entry moved in from the end may carry the same
            // id and must be tested too.
            Index[i] = Index.back();
            Index.pop_back();
        } else {
            i++;
        }
    }
}

std::vector<int> PillarIndex::Nearest(geometry::Vertex p, int k) const {
    std::vector<std::pair<float, int>> d;
    for (const auto& e : Index) d.push_back({e.Pnt.Distance(p), e.Idx});
    // The stable sort keeps equally distant entries in list order.
    std::stable_sort(d.begin(), d.end(), [](auto& a, auto& b) { return a.first < b.first; });
    std::vector<int> out;
    // A k beyond the number of entries returns them all, and 0 or less returns none.
    for (int i = 0; i < k && i < int(d.size()); i++) out.push_back(d[i].second);
    return out;
}

std::vector<int> PillarIndex::NearestCondition(geometry::Vertex p, float maxDistance) const {
    std::vector<std::pair<float, int>> d;
    for (const auto& e : Index) {
        float dist = e.Pnt.Distance(p);
        if (dist <= maxDistance) d.push_back({dist, e.Idx});
    }
    std::stable_sort(d.begin(), d.end(), [](auto& a, auto& b) { return a.first < b.first; });
    std::vector<int> out;
    for (auto& x : d) out.push_back(x.second);
    return out;
}

int PillarIndex::NearestOne(geometry::Vertex p) const {
    int best = -1;
    float bd = 0;
    for (const auto& e : Index) {
        float d = e.Pnt.Distance(p);
        // A negative best means nothing found yet, so ids must be 0 or above.
        if (best < 0 || d < bd) best = e.Idx, bd = d;
    }
    return best;
}

}  // namespace stiltwork::supports
