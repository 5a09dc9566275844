// Drain holes: the checks made before any cut, and a cancelled task stopping the boolean itself.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "core/error.hpp"
#include "meshops/drill.hpp"
#include "shapes.hpp"

namespace stiltwork::meshops {
namespace {

struct Stopped : std::runtime_error {
    Stopped() : std::runtime_error("request canceled") {}
};

const DrainHole kThroughTop{1.5f, {10, 10, 22}, {10, 10, 15}};

TEST(DrillHoles, RefusesHolesTheCutCannotMakeNamingTheRange) {
    const geometry::Mesh box = testing::GridBox(4, {0, 0, 0}, {20, 20, 20});
    struct Case {
        DrainHole hole;
        std::string message;
    };
    const Case cases[] = {
        {{1e-20f, {10, 10, 22}, {10, 10, 15}}, "hole 1 of 1: the radius must be between 0.1 and 100 mm, not 1e-20"},
        {{500, {10, 10, 22}, {10, 10, 15}}, "hole 1 of 1: the radius must be between 0.1 and 100 mm, not 500"},
        {{1, {10, 10, 1e7f}, {10, 10, 15}},
         "hole 1 of 1: the hole's Z reaches 10000000 mm: a build volume is at most 4 m across (every coordinate "
         "within ±2000 mm)"},
    };
    for (const Case& c : cases) {
        try {
            DrillHoles(box, std::span(&c.hole, 1));
            ADD_FAILURE() << c.message;
        } catch (const Error& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

// The checkpoint is asked between holes and, inside the boolean, every few of its steps: a
// cancellation that comes while the cut runs stops it with the checkpoint's own exception (not
// as a hole that "cannot be cut").
TEST(DrillHoles, CancellationDuringTheBooleanStopsIt) {
    const geometry::Mesh box = testing::GridBox(8, {0, 0, 0}, {20, 20, 20});
    int calls = 0;
    Control control;
    control.checkpoint = [&] {
        if (++calls > 1) throw Stopped();
    };
    EXPECT_THROW(DrillHoles(box, std::span(&kThroughTop, 1), control), Stopped);
    EXPECT_EQ(calls, 2);
    // Uncancelled, the same hole is cut.
    EXPECT_GT(DrillHoles(box, std::span(&kThroughTop, 1)).Count(), box.Count());
}

}  // namespace
}  // namespace stiltwork::meshops
