/*
 * Drives the scheduler with made-up times passed to Tick, so no test waits for a real interval.
 * Tick returns how many runs it started, and since jobs run in the background, WaitIdle is needed
 * before their effects are checked.
 */
#include "core/task_scheduler.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "core/error.hpp"

namespace stiltwork::task {
namespace {

using namespace std::chrono_literals;

TEST(Scheduler, RunsEveryIntervalAndSkipsOverlappingRuns) {
    Scheduler scheduler;
    auto t0 = Scheduler::Clock::time_point{};
    std::atomic<int> runs{0};
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    scheduler.Every(
        60s, "Monitoring",
        [&] {
            if (++runs == 1) gate.wait();  // the first run takes longer than a minute
        },
        t0);

    EXPECT_EQ(scheduler.Tick(t0 + 59s), 0);
    EXPECT_EQ(scheduler.Tick(t0 + 60s), 1);
    EXPECT_EQ(scheduler.Tick(t0 + 120s), 0);  // first run still going: skipped
    // Must come before WaitIdle, which would otherwise wait on a run that is itself waiting for
    // the gate.
    release.set_value();
    scheduler.WaitIdle();
    // The skipped run at 120 s still used up its turn, so the next is 120 + 60 = 180 s.
    EXPECT_EQ(scheduler.Tick(t0 + 150s), 0);  // not due until 180 s
    EXPECT_EQ(scheduler.Tick(t0 + 180s), 1);
    scheduler.WaitIdle();
    EXPECT_EQ(runs, 2);
}

TEST(Scheduler, FailingRunDoesNotStopTheJob) {
    Scheduler scheduler;
    auto t0 = Scheduler::Clock::time_point{};
    std::atomic<int> runs{0};
    scheduler.Every(
        1s, "x",
        [&] {
            ++runs;
            throw std::runtime_error("boom");
        },
        t0);
    scheduler.Tick(t0 + 1s);
    scheduler.WaitIdle();
    scheduler.Tick(t0 + 2s);
    // Lets the failed run finish first, or the next Tick could skip the job as still running.
    scheduler.WaitIdle();
    EXPECT_EQ(runs, 2);
    EXPECT_THROW(scheduler.Every(0s, "bad", [] {}), Error);
}

}  // namespace
}  // namespace stiltwork::task
