/*
 * Maps the support configuration to and from JSON through two tables of member pointers, one for
 * numbers and one for switches. Reading, writing, validation and the client schema all loop over
 * these tables, so a new setting needs a field and a row, and a field without a row is neither
 * read nor checked. Parsing fills the fields first and validates the whole result last.
 */
#include "supports/support_config.hpp"

#include <cmath>
#include <nlohmann/json.hpp>

#include "core/error.hpp"

namespace stiltwork::supports {

using nlohmann::json;

namespace {

// A missing key and an explicit null both leave out as it was, which is how defaults survive.
void ReadFloat(const json& j, const char* key, float& out) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return;
    if (!it->is_number()) Fail("support configuration: \"{}\" must be a number", key);
    double v = it->get<double>();
    // Tested as a double before narrowing: 1e39 is a finite double but does not fit in a float.
    if (!std::isfinite(v) || std::fabs(v) > 3.4e38) Fail("support configuration: \"{}\" must be a finite number", key);
    out = float(v);
}

void ReadBool(const json& j, const char* key, bool& out) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return;
    if (!it->is_boolean()) Fail("support configuration: \"{}\" must be true or false", key);
    out = it->get<bool>();
}

}  // namespace

// What the planner can build on this machine: a pin thinner than a hundredth of a millimetre or
// a head several centimetres wide is no support, and lengths far beyond a printer's build volume
// make rings and rays the ray index cannot hold (its coordinates overflow long before 1e30).
// The lower limits of the spacing and the radii match the smallest values the editor offers.
std::span<const SupportCfg::Limit> SupportCfg::Limits() {
    // Static storage keeps the returned span, and the references LimitOf hands out, valid after
    // the call.
    static const Limit limits[] = {
        {"head_penetration_mm", &SupportCfg::HeadPenetrationMM, 0, 5, "mm"},
        {"head_front_radius_mm", &SupportCfg::HeadFrontRadiusMM, 0.01f, 5, "mm"},
        {"head_back_radius_mm", &SupportCfg::HeadBackRadiusMM, 0.01f, 10, "mm"},
        {"head_width_mm", &SupportCfg::HeadWidthMM, 0, 50, "mm"},
        {"base_radius_mm", &SupportCfg::BaseRadiusMM, 0, 50, "mm"},
        {"base_height_mm", &SupportCfg::BaseHeightMM, 0, 50, "mm"},
        {"object_elevation_mm", &SupportCfg::ObjectElevationMM, 0, 500, "mm"},
        {"head_fallback_radius_mm", &SupportCfg::HeadFallbackRadiusMM, 0, 5, "mm"},
        {"threshold", &SupportCfg::Threshold, 0, 90, "degrees"},
        {"Overhang_angle", &SupportCfg::OverhangAngle, 0, 90, "degrees"},
        {"Min_dist", &SupportCfg::MinDist, 0.1f, 100, "mm"},
        {"contact_area_mm2", &SupportCfg::ContactAreaMM2, 0.1f, 100, "mm²"},
    };
    return limits;
}

std::span<const SupportCfg::Switch> SupportCfg::Switches() {
    static const Switch switches[] = {
        {"bracing", &SupportCfg::Bracing},
        {"isOrient", &SupportCfg::IsOrient},
        {"b2b", &SupportCfg::B2B},
        {"tree", &SupportCfg::UseTree},
    };
    return switches;
}

json SupportCfg::Schema() {
    // Defaults are read from a fresh object, so the schema follows the member initialisers without
    // a second list to maintain.
    const SupportCfg defaults;
    json fields = json::array();
    for (const Limit& l : Limits()) {
        fields.push_back({{"key", l.key},
                          {"kind", "number"},
                          {"default", defaults.*l.field},
                          {"min", l.lo},
                          {"max", l.hi},
                          {"unit", l.unit}});
    }
    for (const Switch& s : Switches())
        fields.push_back({{"key", s.key}, {"kind", "boolean"}, {"default", defaults.*s.field}});
    return fields;
}

// Returns the table's own row, so other checks, such as the one on a user point's pin radius,
// share the configuration's range. An unknown key raises an error.
const SupportCfg::Limit& SupportCfg::LimitOf(std::string_view key) {
    for (const Limit& l : Limits())
        if (key == l.key) return l;
    Fail("support configuration has no number \"{}\"", key);
}

void SupportCfg::Validate() const {
    for (const Limit& l : Limits()) {
        const float v = this->*l.field;
        if (!std::isfinite(v)) Fail("support configuration: \"{}\" must be a finite number", l.key);
        // Both sides are floats, so a limit typed in JSON is accepted: 0.1 narrows to 0.1f and
        // equals lo, whereas the double 0.1 lies just below 0.1f and would be refused.
        if (!(v >= l.lo && v <= l.hi))
            Fail("support configuration: \"{}\" must be between {} and {} {}, not {}", l.key, l.lo, l.hi, l.unit, v);
    }
}

// Overlays the JSON on whatever c already holds, and ignores keys found in neither table.
// Validation also covers fields the JSON left out. An error can leave c partly updated, so a
// caller should discard it then.
void from_json(const json& j, SupportCfg& c) {
    if (!j.is_object()) Fail("support configuration must be a JSON object");
    for (const auto& l : SupportCfg::Limits()) ReadFloat(j, l.key, c.*l.field);
    for (const auto& s : SupportCfg::Switches()) ReadBool(j, s.key, c.*s.field);
    c.Validate();
}

// Replaces anything j held. Floats widen exactly to JSON's doubles, so 0.2f is stored as about
// 0.200000003 and reads back as the same float.
void to_json(json& j, const SupportCfg& c) {
    j = json::object();
    for (const auto& l : SupportCfg::Limits()) j[l.key] = c.*l.field;
    for (const auto& s : SupportCfg::Switches()) j[s.key] = c.*s.field;
}

}  // namespace stiltwork::supports
