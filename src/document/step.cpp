/*
 * Turns steps and step states into their text names, and step names back into steps.
 */
#include "document/step.hpp"

namespace stiltwork::document {

namespace {
// Indexed by the Step value, so the order has to follow the enum: "drill" at index 4 is
// Step::Drill.
constexpr std::array<std::string_view, 8> kNames{"original", "repair", "orient", "hollow",
                                                 "drill",    "points", "tree",   "baseplate"};
}

std::string_view Name(Step step) { return kNames[std::size_t(step)]; }

std::optional<Step> StepNamed(std::string_view name) {
    for (std::size_t i = 0; i < kNames.size(); ++i)
        if (kNames[i] == name) return Step(i);
    return std::nullopt;
}

std::string_view Name(StepState state) {
    switch (state) {
        case StepState::Done: return "done";
        case StepState::Stale: return "stale";
        case StepState::Failed: return "failed";
    }
    return "stale";
}

}  // namespace stiltwork::document
