#include "plate/time_estimate.hpp"

#include <algorithm>
#include <cstdlib>

namespace stiltwork::plate {

std::int64_t EstimateUsingPast(const std::vector<PlateStruct>& plates, int profileID, int layers) {
    std::vector<const PlateStruct*> past;
    for (const PlateStruct& p : plates) {
        // Multi-cure prints expose several copies per layer: their times do not scale by layer.
        if (p.ProfileID == profileID && p.PrintTime > 0 && p.MC.Count == 0) past.push_back(&p);
    }
    if (past.size() < 2) return 0;
    std::stable_sort(past.begin(), past.end(),
                     [](const PlateStruct* a, const PlateStruct* b) { return a->LastPrint > b->LastPrint; });
    auto a = std::find_if(past.begin(), past.end(), [](const PlateStruct* p) { return p->LayersCount != 0; });
    if (a == past.end()) return 0;
    auto b = std::find_if(a + 1, past.end(), [&](const PlateStruct* p) { return p->LayersCount != (*a)->LayersCount; });
    if (b == past.end() || (*b)->LayersCount == 0) return 0;
    const std::int64_t ta = (*a)->PrintTime, tb = (*b)->PrintTime;
    const std::int64_t la = (*a)->LayersCount, lb = (*b)->LayersCount;
    const std::int64_t perA = ta / la, perB = tb / lb;
    if (2 * std::llabs(perA - perB) > perA) return 0;
    const std::int64_t slope = (ta - tb) / (la - lb);
    return static_cast<std::int64_t>(layers) * slope + ta - slope * la;
}

}  // namespace stiltwork::plate
