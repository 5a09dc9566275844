// Drain holes: the checks made before any cut, and a cancelled task stopping the boolean itself.
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>

#include "core/error.hpp"
#include "meshops/drill.hpp"
#include "shapes.hpp"

namespace stiltwork::meshops {
namespace {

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

// The job is asked between holes and, inside the boolean, every few of its steps: a
// cancellation that comes while the cut runs stops it with the one canceled error (not as a hole
// that "cannot be cut").
TEST(DrillHoles, CancellationDuringTheBooleanStopsIt) {
    const geometry::Mesh box = testing::GridBox(8, {0, 0, 0}, {20, 20, 20});
    int calls = 0;
    jobs::Job job("", "drill");
    job.Watch({}, [&] {
        if (++calls > 1) job.Cancel();
    });
    EXPECT_THROW(DrillHoles(box, std::span(&kThroughTop, 1), jobs::Progress(job)), Canceled);
    EXPECT_EQ(calls, 2);
    // Uncancelled, the same hole is cut.
    EXPECT_GT(DrillHoles(box, std::span(&kThroughTop, 1)).Count(), box.Count());
}

// On a face divided into a fine grid the cut leaves many slivers along the hole's prism; telling
// which lie inside it used to shoot rays at the prism that never settled (the request never
// ended). Now it is cut like a coarse one.
TEST(DrillHoles, HoleThroughAFinelyDividedFaceIsCut) {
    const geometry::Mesh box = testing::GridBox(100, {0, 0, 0}, {20, 20, 20});
    const DrainHole wide{8, {10, 10, 22}, {10, 10, 15}};
    const geometry::Mesh drilled = DrillHoles(box, std::span(&wide, 1));
    // The top face loses its middle: no corner of a facet on the top lies inside the hole's
    // 32-sided prism, and the hole's wall is there (facets standing below the top).
    const double apothem = 8 * std::cos(3.14159265358979 / 32);
    std::size_t wall = 0;
    for (std::uint32_t i = 0; i < drilled.Count(); ++i) {
        auto [a, b, c] = drilled.Tri(i);
        for (const geometry::Vertex& v : {a, b, c})
            if (v.Z == 20) {
                EXPECT_GE(std::hypot(v.X - 10, v.Y - 10), apothem - 1e-3) << v.X << " " << v.Y;
            }
        wall += a.Z < 20 && a.Z >= 15 && std::hypot(a.X - 10, a.Y - 10) > apothem - 1e-3 &&
                std::hypot(a.X - 10, a.Y - 10) < 8 + 1e-3;
    }
    EXPECT_GT(wall, 32u);
}

}  // namespace
}  // namespace stiltwork::meshops
