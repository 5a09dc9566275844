#include "supports/support_config.hpp"

#include <cmath>
#include <nlohmann/json.hpp>

#include "core/error.hpp"

namespace stiltwork::supports {

using nlohmann::json;

namespace {

void ReadFloat(const json& j, const char* key, float& out) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return;
    if (!it->is_number()) Fail("support configuration: \"{}\" must be a number", key);
    double v = it->get<double>();
    if (!std::isfinite(v) || std::fabs(v) > 3.4e38)
        Fail("support configuration: \"{}\" must be a finite number", key);
    out = float(v);
}

void ReadBool(const json& j, const char* key, bool& out) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return;
    if (!it->is_boolean()) Fail("support configuration: \"{}\" must be true or false", key);
    out = it->get<bool>();
}

}  // namespace

void SupportCfg::Validate() const {
    const std::pair<const char*, float> all[] = {
        {"head_penetration_mm", HeadPenetrationMM}, {"head_front_radius_mm", HeadFrontRadiusMM},
        {"head_back_radius_mm", HeadBackRadiusMM},   {"head_width_mm", HeadWidthMM},
        {"base_radius_mm", BaseRadiusMM},             {"base_height_mm", BaseHeightMM},
        {"object_elevation_mm", ObjectElevationMM},   {"head_fallback_radius_mm", HeadFallbackRadiusMM},
        {"threshold", Threshold},                     {"Overhang_angle", OverhangAngle},
        {"Min_dist", MinDist},                        {"contact_area_mm2", ContactAreaMM2}};
    for (auto [key, v] : all)
        if (!std::isfinite(v)) Fail("support configuration: \"{}\" must be a finite number", key);
    if (MinDist <= 0) Fail("support configuration: \"Min_dist\" must be greater than 0, not {}", MinDist);
    if (ContactAreaMM2 <= 0)
        Fail("support configuration: \"contact_area_mm2\" must be greater than 0, not {}", ContactAreaMM2);
    if (HeadFrontRadiusMM <= 0)
        Fail("support configuration: \"head_front_radius_mm\" must be greater than 0, not {}",
             HeadFrontRadiusMM);
    if (HeadBackRadiusMM <= 0)
        Fail("support configuration: \"head_back_radius_mm\" must be greater than 0, not {}",
             HeadBackRadiusMM);
    const std::pair<const char*, float> lengths[] = {{"head_penetration_mm", HeadPenetrationMM},
                                                     {"head_width_mm", HeadWidthMM},
                                                     {"base_radius_mm", BaseRadiusMM},
                                                     {"base_height_mm", BaseHeightMM},
                                                     {"object_elevation_mm", ObjectElevationMM}};
    for (auto [key, v] : lengths)
        if (v < 0) Fail("support configuration: \"{}\" must not be negative, not {}", key, v);
}

void from_json(const json& j, SupportCfg& c) {
    if (!j.is_object()) Fail("support configuration must be a JSON object");
    ReadFloat(j, "head_penetration_mm", c.HeadPenetrationMM);
    ReadFloat(j, "head_front_radius_mm", c.HeadFrontRadiusMM);
    ReadFloat(j, "head_back_radius_mm", c.HeadBackRadiusMM);
    ReadFloat(j, "head_width_mm", c.HeadWidthMM);
    ReadFloat(j, "base_radius_mm", c.BaseRadiusMM);
    ReadFloat(j, "base_height_mm", c.BaseHeightMM);
    ReadFloat(j, "object_elevation_mm", c.ObjectElevationMM);
    ReadFloat(j, "head_fallback_radius_mm", c.HeadFallbackRadiusMM);
    ReadFloat(j, "threshold", c.Threshold);
    ReadFloat(j, "Overhang_angle", c.OverhangAngle);
    ReadFloat(j, "Min_dist", c.MinDist);
    ReadFloat(j, "contact_area_mm2", c.ContactAreaMM2);
    ReadBool(j, "bracing", c.Bracing);
    ReadBool(j, "isOrient", c.IsOrient);
    ReadBool(j, "b2b", c.B2B);
    ReadBool(j, "tree", c.UseTree);
    c.Validate();
}

void to_json(json& j, const SupportCfg& c) {
    j = {{"head_penetration_mm", c.HeadPenetrationMM},
         {"head_front_radius_mm", c.HeadFrontRadiusMM},
         {"head_back_radius_mm", c.HeadBackRadiusMM},
         {"head_width_mm", c.HeadWidthMM},
         {"base_radius_mm", c.BaseRadiusMM},
         {"base_height_mm", c.BaseHeightMM},
         {"object_elevation_mm", c.ObjectElevationMM},
         {"head_fallback_radius_mm", c.HeadFallbackRadiusMM},
         {"threshold", c.Threshold},
         {"Overhang_angle", c.OverhangAngle},
         {"Min_dist", c.MinDist},
         {"contact_area_mm2", c.ContactAreaMM2},
         {"bracing", c.Bracing},
         {"isOrient", c.IsOrient},
         {"b2b", c.B2B},
         {"tree", c.UseTree}};
}

}  // namespace stiltwork::supports
