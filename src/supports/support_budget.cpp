/*
 * Refuses oversized support requests by cheap arithmetic before the costly work begins. The input
 * check goes from the model's bounds to the user's points, then to the grid size and an estimated
 * point count; the plan check later compares the real count with the same limit. Both divide or
 * report by Min_dist, so the configuration must have been validated first.
 */
#include "supports/support_budget.hpp"

#include <cmath>

#include "core/error.hpp"
#include "meshops/build_volume.hpp"

namespace stiltwork::supports {

namespace {

// The area of the faces that look down, projected on the plate: the automatic points sit on it
// about Min_dist apart.
double DownwardArea(const Mesh& mesh) {
    // The cross product's Z is twice the signed projected area, negative for a face looking down:
    // legs of 2 and 3 mm give -6, adding 3 mm². Coordinates are widened to double before
    // subtracting, so small faces far from the origin keep their precision.
    double area = 0;
    for (std::uint32_t i = 0; i < mesh.Count(); i++) {
        auto [a, b, c] = mesh.Tri(i);
        const double nz = (double(b.X) - a.X) * (double(c.Y) - a.Y) - (double(b.Y) - a.Y) * (double(c.X) - a.X);
        if (nz < 0) area -= nz / 2;
    }
    return area;
}

[[noreturn]] void TooManyPoints(double points, const SupportCfg& cfg) {
    FailWith(ErrorCode::TooLarge,
             "support planning would place about {:.0f} support points at a \"Min_dist\" of {} mm, more than the {} "
             "one request may plan: choose a larger \"Min_dist\"",
             points, cfg.MinDist, kMaxSupportPoints);
}

}  // namespace

void CheckSupportInput(const Mesh& mesh, const SupportCfg& cfg, std::span<const SupportPoint> userPoints,
                       bool autoPoints) {
    meshops::CheckBuildVolume(mesh.Bounds());
    if (userPoints.size() > kMaxSupportPoints)
        FailWith(ErrorCode::TooLarge, "{} support points were sent, more than the {} one request may plan",
                 userPoints.size(), kMaxSupportPoints);
    const SupportCfg::Limit& pin = SupportCfg::LimitOf("head_front_radius_mm");
    for (std::size_t i = 0; i < userPoints.size(); i++) {
        const SupportPoint& p = userPoints[i];
        geometry::Boundaries at;
        at.Update(p.Position());
        meshops::CheckBuildVolume(at, fmt::format("support point {}'s", i).c_str());
        // Written as a negated range test so that NaN, which fails both comparisons, is refused
        // too.
        if (p.HeadFrontRadius != 0 && !(p.HeadFrontRadius >= pin.lo && p.HeadFrontRadius <= pin.hi))
            Fail(
                "support point {}: \"HeadFrontRadius\" must be 0 (the configuration's) or between {} and {} mm, "
                "not {}",
                i, pin.lo, pin.hi, p.HeadFrontRadius);
    }
    // The remaining checks concern only generated points.
    if (mesh.Count() == 0 || !autoPoints) return;
    const geometry::Boundaries& box = mesh.Bounds();
    // The extra one counts the partly filled last cell: 100 × 50 mm at 2 mm gives 51 × 26 = 1326
    // cells. Computing in double avoids integer overflow on a huge footprint.
    const double cells =
        (std::floor(double(box.LengthX()) / cfg.MinDist) + 1) * (std::floor(double(box.LengthY()) / cfg.MinDist) + 1);
    if (cells > kMaxPointCells)
        FailWith(ErrorCode::TooLarge,
                 "support points at a \"Min_dist\" of {} mm over a model of {} × {} mm would need {:.0f} grid cells, "
                 "more than {:.0f}: choose a larger \"Min_dist\"",
                 cfg.MinDist, box.LengthX(), box.LengthY(), cells, kMaxPointCells);
    // One point per Min_dist square: 400 mm² at 2 mm asks for about 100, plus the user's own.
    const double estimate = DownwardArea(mesh) / (double(cfg.MinDist) * cfg.MinDist) + double(userPoints.size());
    if (estimate > kMaxSupportPoints) TooManyPoints(estimate, cfg);
}

// Mending adds points between plans, so this runs before each plan, not just the first.
void CheckPlanBudget(std::size_t points, const SupportCfg& cfg) {
    if (points > kMaxSupportPoints) TooManyPoints(double(points), cfg);
}

}  // namespace stiltwork::supports
