#include "document/step_keys.hpp"

#include <fmt/format.h>

#include <cstdint>

namespace stiltwork::document {

std::string HashText(std::string_view text) {
    // Two FNV-1a passes with different bases: keys are compared, never trusted to be secret.
    std::uint64_t a = 0xcbf29ce484222325ull, b = 0x84222325cbf29ce4ull;
    for (unsigned char c : text) {
        a = (a ^ c) * 0x100000001b3ull;
        b = (b ^ c) * 0x100000001b3ull;
        b ^= b >> 29;
    }
    return fmt::format("{:016x}{:016x}", a, b);
}

StepKeys KeysOf(const Model& m, const CheckGrid& grid) {
    StepKeys k;
    auto set = [&](Step s, bool on, const nlohmann::ordered_json& settings) {
        const std::string& before = k.keys[std::size_t(s) - 1];
        k.active[std::size_t(s)] = on;
        k.keys[std::size_t(s)] = on ? HashText(before + "|" + std::string(Name(s)) + "|" + settings.dump()) : before;
    };
    const nlohmann::ordered_json model = ToJSON(m);
    k.keys[0] = "object:" + m.object + "@" + std::to_string(m.objectVersion);
    k.active[0] = true;
    set(Step::Repair, m.repair.has_value(), model["repair"]);
    set(Step::Orient, m.orient.has_value() || m.scale != 1, {model["orient"], m.scale});
    set(Step::Hollow, m.hollow.has_value(), model["hollow"]);
    set(Step::Drill, !m.holes.empty(), model["holes"]);
    // The support steps work on the placed model, at the print's pixels and layers.
    set(Step::Points, m.supports.has_value(), {model["matrix"], model["supports"], grid.pixel_mm, grid.layer_mm});
    // The tree is planned with its points (the planner's check adds points), so both share a result.
    k.keys[std::size_t(Step::Tree)] = k.keys[std::size_t(Step::Points)];
    k.active[std::size_t(Step::Tree)] = m.supports.has_value();
    set(Step::Baseplate, m.supports.has_value() && m.baseplate, {"baseplate"});
    return k;
}

}  // namespace stiltwork::document
