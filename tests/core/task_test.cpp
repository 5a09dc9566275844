/*
 * Covers the list of running tasks: progress that adds up, transfer rates, cancel markers and the
 * expiry of old records. Time comes from a clock function the fixture controls, so tests move it
 * forward by hand. The last test uses the free functions instead, which share one list across the
 * process.
 */
#include "core/task.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/paths.hpp"

namespace stiltwork::task {
namespace {

// The list reads now_ through the captured pointer at each call, so adding to now_ is all it takes
// to let seconds pass.
class TaskListTest : public ::testing::Test {
protected:
    std::int64_t now_ = 1'000'000;
    TaskList tasks_{[this] { return now_; }};
};

TEST_F(TaskListTest, ProgressAddsSharesCappedAt100) {
    EXPECT_EQ(tasks_.Progress("a", 10), 10);
    EXPECT_EQ(tasks_.Progress("a", 50), 60);
    // 10 + 50 + 60 would be 120, so the sum is held at 100.
    EXPECT_EQ(tasks_.Progress("a", 60), 100);
    // StartProgress replaces the 100 reached so far, where Progress would add to it.
    EXPECT_EQ(tasks_.StartProgress("a", 10), 10);
    EXPECT_EQ(tasks_.Progress("b", 0), 0);
    EXPECT_EQ(tasks_.DetailedProgress("b", 0), std::make_pair(0, std::string()));
    EXPECT_EQ(tasks_.Snapshot().size(), 2u);
}

TEST_F(TaskListTest, DetailedProgressReportsTheTransferRate) {
    tasks_.Progress("t", 5);
    tasks_.Update("t", [](Task& t) { t.ReadByte = 3 * 1024 * 1024; });
    EXPECT_EQ(tasks_.DetailedProgress("t", 1), std::make_pair(6, std::string()));  // same second
    now_ += 2;
    // 3 MiB over the 2 seconds since the last call gives 1.50 MB/s.
    EXPECT_EQ(tasks_.DetailedProgress("t", 0), std::make_pair(6, std::string("1.50 MB/s")));
}

TEST_F(TaskListTest, CancelMarksTheIdForAnHour) {
    EXPECT_FALSE(tasks_.IsCanceled("a"));
    tasks_.Progress("a", 30);
    tasks_.Cancel("a");
    EXPECT_TRUE(tasks_.IsCanceled("a"));
    EXPECT_FALSE(tasks_.IsCanceled("b"));
    EXPECT_FALSE(tasks_.IsCanceled(""));
    ASSERT_TRUE(tasks_.Find("a").has_value());
    EXPECT_EQ(tasks_.Find("a")->Progress, 30);  // the marker is not the progress record
    EXPECT_FALSE(tasks_.Find("a")->Cancel);

    now_ += kLifetime;
    tasks_.Cleanup();
    EXPECT_TRUE(tasks_.IsCanceled("a"));  // not yet stale: TTL equals now
    now_ += 1;
    tasks_.Cleanup();
    EXPECT_FALSE(tasks_.IsCanceled("a"));
    EXPECT_TRUE(tasks_.Snapshot().empty());
}

TEST_F(TaskListTest, CleanupDropsStaleRecordsWithTheirFiles) {
    testing::TempDir dir;
    auto leftover = dir / "lumo-plate";
    std::filesystem::create_directories(leftover / "inner");
    Task withFiles;
    withFiles.ID = "old";
    withFiles.TTL = now_ + 10;
    withFiles.Cleanup = leftover.string();
    tasks_.Insert(withFiles);
    tasks_.Progress("fresh", 1);
    tasks_.Progress("renewed", 1);

    now_ += 3000;
    tasks_.Progress("renewed", 1);  // every update pushes the expiry out again
    now_ += 1000;
    // By now "old" is 3990 seconds past its expiry and "fresh" was last touched 4000 seconds ago,
    // while "renewed" is only 1000 seconds old.
    tasks_.Cleanup();
    auto left = tasks_.Snapshot();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].ID, "renewed");
    EXPECT_FALSE(std::filesystem::exists(leftover));
}

TEST(ProcessTasks, ThrowIfCanceledAnswersRequestCanceled) {
    Cancel("process-wide");
    try {
        ThrowIfCanceled("process-wide");
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "request canceled");
    }
    EXPECT_NO_THROW(ThrowIfCanceled("other"));
}

}  // namespace
}  // namespace stiltwork::task
