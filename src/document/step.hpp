#pragma once
// The steps of the plate document. A model goes through its steps in this order, each working
// on the mesh the one before it handed over; the plate's steps then work on every model at once.
//
//   repair → orient → hollow → drill   (the model's own frame, before its placement)
//   points → tree → baseplate          (plate coordinates: the placement is one of their inputs)
//
// "orient" is the turn and scale a front end asks for in the model's frame (the command line's
// --orient and --scale); the editor applies orientations as placements and leaves it off.
// A step that is off hands its input over unchanged.
#include <array>
#include <optional>
#include <string_view>

namespace stiltwork::document {

enum class Step {
    Original,   // the stored mesh itself
    Repair,     // meshops repair, unless it would make the mesh worse
    Orient,     // automatic orientation and scale in the model's frame
    Hollow,     // an inner wall (and lattice)
    Drill,      // drain holes
    Points,     // support points and the planned tree (the planner's check adds points)
    Tree,       // the tree's solids
    Baseplate,  // the plate under model and supports
};

inline constexpr std::array kModelSteps{Step::Repair, Step::Orient, Step::Hollow,   Step::Drill,
                                        Step::Points, Step::Tree,   Step::Baseplate};

// "original", "repair", "orient", "hollow", "drill", "points", "tree", "baseplate".
std::string_view Name(Step step);
std::optional<Step> StepNamed(std::string_view name);

// What a client learns of a step: its result is kept ("done"), would have to be computed from
// the current inputs ("stale"), or failed for exactly these inputs ("failed").
enum class StepState { Done, Stale, Failed };
std::string_view Name(StepState state);

}  // namespace stiltwork::document
