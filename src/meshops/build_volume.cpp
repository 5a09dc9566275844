/*
 * Refuses bounds that are too large or not finite, testing X, Y, then Z, the low end before the
 * high one, and throwing at the first bad value.
 */
#include "meshops/build_volume.hpp"

#include <cmath>
#include <utility>

#include "core/error.hpp"

namespace stiltwork::meshops {

void CheckBuildVolume(const geometry::Boundaries& b, const char* what) {
    if (b.XMin > b.XMax) return;
    const std::pair<const char*, std::pair<float, float>> axes[] = {
        {"X", {b.XMin, b.XMax}}, {"Y", {b.YMin, b.YMax}}, {"Z", {b.ZMin, b.ZMax}}};
    for (const auto& [axis, range] : axes) {
        for (float v : {range.first, range.second}) {
            // Exactly 2000 passes. NaN needs the isfinite test to be reported as such, infinity
            // fails both.
            if (std::isfinite(v) && std::fabs(v) <= kBuildVolumeHalf_mm) continue;
            Fail("{} {} reaches {} mm: a build volume is at most {} m across (every coordinate within ±{} mm)", what,
                 axis, v, 2 * kBuildVolumeHalf_mm / 1000, kBuildVolumeHalf_mm);
        }
    }
}

}  // namespace stiltwork::meshops
