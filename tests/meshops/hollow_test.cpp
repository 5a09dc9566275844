// Hollowing's grid runs in a module of its own that nothing thrown may leave: a cancellation
// that comes while the grid works, asked on its own threads or between its steps, still stops
// the hollowing with the one canceled error.
#include <gtest/gtest.h>

#include <atomic>

#include "core/error.hpp"
#include "core/job.hpp"
#include "meshops/hollow.hpp"
#include "shapes.hpp"

namespace stiltwork::meshops {
namespace {

TEST(Hollow, CancellationInsideTheGridStopsIt) {
    const geometry::Mesh box = testing::GridBox(8, {0, 0, 0}, {20, 20, 20});
    const HollowSettings settings{2, 3, true};
    // Uncancelled, the inner surface is added to the model.
    EXPECT_GT(Hollow(box, settings).Count(), 2 * box.Count());

    struct Case {
        const char* name;
        int atCheck;     // cancel at this check (the first is asked before the grid starts) …
        double atReach;  // … or at the first check once this much is done
    };
    const Case cases[] = {
        {"while the distance field is built", 2, 2},
        {"between the grid's steps", 0, 0.4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<int> checks{0};
        std::atomic<double> reached{0};
        jobs::Job job("", "hollow");
        job.Watch([&](double f) { reached = f; },
                  [&] {
                      if (++checks == c.atCheck || reached >= c.atReach) job.Cancel();
                  });
        EXPECT_THROW(Hollow(box, settings, jobs::Progress(job)), Canceled);
        EXPECT_GT(checks.load(), 1);
        EXPECT_LT(reached.load(), 0.9);  // the grid stopped: its surface was never merged
    }
}

}  // namespace
}  // namespace stiltwork::meshops
