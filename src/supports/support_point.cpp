/*
 * Turns support points into JSON objects and back. Writing puts out every field under its own
 * name. Reading passes each number through one helper that insists on X, Y and Z, lets the radius
 * and normal default to 0, and stops at the first value it refuses.
 */
#include "supports/support_point.hpp"

#include <cmath>
#include <nlohmann/json.hpp>

#include "core/error.hpp"

namespace stiltwork::supports {

void to_json(nlohmann::json& j, const SupportPoint& p) {
    j = {{"ID", p.ID},
         {"HeadFrontRadius", p.HeadFrontRadius},
         {"IsNewIsland", p.IsNewIsland},
         {"Nx", p.Nx},
         {"Ny", p.Ny},
         {"Nz", p.Nz},
         {"X", p.X},
         {"Y", p.Y},
         {"Z", p.Z}};
}

namespace {
float Number(const nlohmann::json& j, const char* key, bool required) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) {
        if (required) Fail("support point without \"{}\"", key);
        return 0;
    }
    if (!it->is_number()) Fail("support point \"{}\" is not a number", key);
    float v = it->get<float>();
    // Tested after the narrowing to float: 1e39 is finite as a double but becomes infinity here,
    // and is refused.
    if (!std::isfinite(v)) Fail("support point \"{}\" is not a finite number", key);
    return v;
}
}  // namespace

void from_json(const nlohmann::json& j, SupportPoint& p) {
    if (!j.is_object()) Fail("a support point must be an object");
    // An ID that is missing or not an integer is no error: p keeps the one it came with.
    if (auto it = j.find("ID"); it != j.end() && it->is_number_integer()) p.ID = it->get<int>();
    p.HeadFrontRadius = Number(j, "HeadFrontRadius", false);
    if (auto it = j.find("IsNewIsland"); it != j.end() && it->is_boolean()) p.IsNewIsland = it->get<bool>();
    p.Nx = Number(j, "Nx", false);
    p.Ny = Number(j, "Ny", false);
    p.Nz = Number(j, "Nz", false);
    p.X = Number(j, "X", true);
    p.Y = Number(j, "Y", true);
    p.Z = Number(j, "Z", true);
}

}  // namespace stiltwork::supports
