#include "core/job.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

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

// An operation reports its own 0 to 1; each caller maps it into the part of the whole it gave,
// and the whole never falls, whatever a part reports late or twice.
TEST(Job, PartsMapEachOperationsOwnRangeIntoTheWhole) {
    Job job("parts", "test");
    Progress whole(job);
    Progress decode = whole.Part(0.2);
    decode.Set(0.5);
    EXPECT_DOUBLE_EQ(job.Read().Fraction, 0.1);
    Progress work = whole.Part(0.8);  // the first part counts as done
    EXPECT_DOUBLE_EQ(job.Read().Fraction, 0.2);
    Progress inner = work.Part(0.5);
    inner.Set(0.5);
    EXPECT_DOUBLE_EQ(job.Read().Fraction, 0.4);
    decode.Set(1);  // late: below what the whole has reached
    inner.Set(0.25);
    EXPECT_DOUBLE_EQ(job.Read().Fraction, 0.4);
    work.Part(0.5).Set(2);  // a fraction above 1 fills its part, no more
    EXPECT_DOUBLE_EQ(job.Read().Fraction, 1);
    EXPECT_EQ(job.Read().Percent, 100);

    Job thirds("thirds", "test");
    Progress p(thirds);
    for (int i = 0; i < 3; ++i) p.Part(1.0 / 3).Set(1);
    EXPECT_EQ(thirds.Read().Percent, 100);  // 3 × ⅓ in floating point is 100 %, not 99

    Progress none;  // the command line's: reports nowhere, never stops
    none.Part(0.5).Set(1);
    EXPECT_FALSE(none.Stopping());
    EXPECT_NO_THROW(none.Check());
}

// The outcome's code: "canceled" for a cancel however it came (a cancelled task id, Canceled
// thrown, the canceled code), the error's own code for a failure, none while running or done.
TEST(Job, OutcomesCarryTheirCode) {
    struct Case {
        const char* name;
        std::function<void(Job&)> work;
        State state;
        const char* code;
        const char* error;
    };
    const std::vector<Case> cases{
        {"done", [](Job& j) { Progress(j).Set(1); }, State::Done, "", ""},
        {"checked after a cancel", [](Job& j) { j.Cancel(), Progress(j).Check(); }, State::Cancelled, "canceled", ""},
        {"task id cancelled", [](Job& j) { task::Cancel(j.ID()), Progress(j).Check(); }, State::Cancelled, "canceled",
         ""},
        {"canceled thrown", [](Job&) { throw Canceled(); }, State::Cancelled, "canceled", ""},
        {"bad input", [](Job&) { Fail("wall thickness must be positive"); }, State::Failed, "bad_input",
         "wall thickness must be positive"},
        {"too large", [](Job&) { FailWith(ErrorCode::TooLarge, "at most 1000 holes"); }, State::Failed, "too_large",
         "at most 1000 holes"},
        {"out of memory", [](Job&) { throw std::bad_alloc(); }, State::Failed, "out_of_memory", "std::bad_alloc"},
        {"a fault of the program", [](Job&) { throw std::out_of_range("vector::at"); }, State::Failed, "internal",
         "vector::at"},
        {"recorded with its code", [](Job& j) { j.Fail("printer went away", ErrorCode::Io); }, State::Failed, "io",
         "printer went away"},
    };
    for (const auto& c : cases) {
        auto job = Start(std::string("code-") + c.name, "test");
        EXPECT_EQ(job->Read().Code, "") << c.name;  // running
        RunHere(*job, c.work);
        auto s = job->Read();
        EXPECT_EQ(s.state, c.state) << c.name;
        EXPECT_EQ(s.Code, c.code) << c.name;
        EXPECT_EQ(s.Error, c.error) << c.name;
    }
    try {
        Job job("check", "test");
        job.Cancel();
        Progress(job).Check();
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "request canceled");
        EXPECT_EQ(e.Code(), ErrorCode::Canceled);
    }
}

}  // namespace
}  // namespace stiltwork::jobs
