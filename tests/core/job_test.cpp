/*
 * Puts jobs through their life and checks what Read reports: how they end, how progress moves, how
 * pausing and killing act on a worker, and which jobs the registry still finds. Work is a function
 * that takes the Job; RunHere is done with it on return, while RunInBackground leaves it running
 * beside the test. Start also enters the job in a registry shared by the process, so the tests use
 * different ids, and the progress test builds its Job directly.
 */
#include "core/job.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "core/task.hpp"

namespace stiltwork::jobs {
namespace {

using namespace std::chrono_literals;

// How a job ends, for each way its work can go.
TEST(Job, EndsDoneFailedOrCancelled) {
    struct Case {
        const char* name;
        std::function<void(Job&)> work;
        State state;
        std::string error;
    };
    const std::vector<Case> cases{
        {"done", [](Job& j) { j.SetTotal(4), j.Raise(4); }, State::Done, ""},
        {"first error kept", [](Job& j) { j.Fail("layer 3 cannot be drawn"), j.Fail("later"); }, State::Failed,
         "layer 3 cannot be drawn"},
        {"exception", [](Job&) { throw std::runtime_error("model cannot be read"); }, State::Failed,
         "model cannot be read"},
        {"cancelled", [](Job& j) { j.Cancel(); }, State::Cancelled, ""},
        {"cancelled through the task list", [](Job& j) { task::Cancel(j.ID()); }, State::Cancelled, ""},
        {"error wins over cancel", [](Job& j) { j.Cancel(), j.Fail("broken"); }, State::Failed, "broken"},
    };
    for (const auto& c : cases) {
        auto job = Start(std::string("job-test-") + c.name, "test");
        // The exception case expects the thrown text as the job's error, so RunHere has to catch
        // what the work throws.
        RunHere(*job, c.work);
        job->Finish();  // a second end changes nothing
        auto s = job->Read();
        EXPECT_EQ(s.state, c.state) << c.name;
        EXPECT_EQ(s.Error, c.error) << c.name;
        // The cases that do not end Done never set a total, so this also covers a percentage with
        // nothing to divide by.
        EXPECT_EQ(s.Percent, c.state == State::Done ? 100 : 0) << c.name;
    }
}

TEST(Job, ProgressOnlyRisesAndFaultsKeepItemOrder) {
    Job job("rises", "test");
    job.SetTotal(10);
    job.Raise(5);
    job.Raise(3);  // a late worker of a lower layer
    EXPECT_EQ(job.Read().Done, 5);
    EXPECT_EQ(job.Read().Percent, 50);
    job.SetTotal(20);  // planning found more layers: the bar does not go back
    // 5 of 20 would be 25, below the 50 already reached, so 50 stays until 12 of 20 gives 60.
    EXPECT_EQ(job.Read().Percent, 50);
    job.Raise(12);
    EXPECT_EQ(job.Read().Percent, 60);
    job.AddFault(9, "outlines do not close");
    job.AddFault(2, "outlines do not close");
    auto faults = job.Faults();
    ASSERT_EQ(faults.size(), 2u);
    EXPECT_EQ(faults[0].Item, 2);
    EXPECT_EQ(faults[1].Item, 9);
}

TEST(Job, PauseHoldsWorkersAndKillWaitsForTheEnd) {
    auto job = Start("pause-kill", "test");
    // Pausing before the worker starts is what makes zero steps certain below.
    job->Pause();
    std::atomic<int> steps{0};
    RunInBackground(job, [&](Job& j) {
        while (!j.Stopping()) {
            j.WaitWhilePaused();
            ++steps;
            std::this_thread::sleep_for(1ms);
        }
    });
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(steps.load(), 0);
    EXPECT_TRUE(job->Read().Paused);
    job->Resume();
    while (steps.load() == 0) std::this_thread::sleep_for(1ms);
    job->Kill();
    EXPECT_TRUE(job->Ended());
    EXPECT_EQ(job->Read().state, State::Cancelled);
    EXPECT_EQ(job->Wait(0ms), State::Cancelled);
}

TEST(Job, RegistryFindsTheLatestJobOfAnIdAndForgetsOldEndedOnes) {
    auto first = Start("same-id", "slice");
    first->Finish();
    auto second = Start("same-id", "slice");
    EXPECT_EQ(Find("same-id"), second);
    EXPECT_EQ(Latest("slice"), second);
    auto running = Start("still-running", "other");
    // A hundred ended jobs push out the oldest ended ones, filler-0 among them, while the running
    // job stays although it started earlier.
    for (int i = 0; i < 100; ++i) Start("filler-" + std::to_string(i), "other")->Finish();
    EXPECT_EQ(Find("still-running"), running);
    EXPECT_EQ(Find("filler-0"), nullptr);
    EXPECT_NE(Find("filler-99"), nullptr);
    EXPECT_EQ(Find("unknown"), nullptr);
    running->Finish();
    second->Finish();
}

}  // namespace
}  // namespace stiltwork::jobs
