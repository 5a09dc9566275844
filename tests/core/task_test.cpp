/*
 * Checks the list of task records against a clock the tests move by hand. Touch and Cancel stamp
 * an entry with an expiry time, and entries go only when Cleanup runs after that time has passed.
 * Cancel marks are kept apart from the records of use.
 */
#include "core/task.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/paths.hpp"

namespace stiltwork::task {
namespace {

class TaskListTest : public ::testing::Test {
  protected:
    // Read anew through the lambda at each call, so adding to it moves the list's time on.
    std::int64_t now_ = 1'000'000;
    TaskList tasks_{[this] { return now_; }};
};

TEST_F(TaskListTest, TouchKeepsOneRecordPerId) {
    tasks_.Touch("a");
    tasks_.Touch("a");
    tasks_.Touch("b");
    tasks_.Touch("");  // no id, no record
    EXPECT_EQ(tasks_.Snapshot().size(), 2u);
    ASSERT_TRUE(tasks_.Find("a").has_value());
    // TTL holds the moment of expiry, not a duration.
    EXPECT_EQ(tasks_.Find("a")->TTL, now_ + kLifetime);
}

TEST_F(TaskListTest, CancelMarksTheIdForAnHour) {
    EXPECT_FALSE(tasks_.IsCanceled("a"));
    tasks_.Touch("a");
    tasks_.Cancel("a");
    EXPECT_TRUE(tasks_.IsCanceled("a"));
    EXPECT_FALSE(tasks_.IsCanceled("b"));
    EXPECT_FALSE(tasks_.IsCanceled(""));
    ASSERT_TRUE(tasks_.Find("a").has_value());
    EXPECT_FALSE(tasks_.Find("a")->Cancel);  // the marker is not the record of use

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
    // Names a path that is deleted, with all it contains, when the record expires.
    withFiles.Cleanup = leftover.string();
    tasks_.Insert(withFiles);
    tasks_.Touch("fresh");
    tasks_.Touch("renewed");

    now_ += 3000;
    tasks_.Touch("renewed");  // every use pushes the expiry out again
    now_ += 1000;
    tasks_.Cleanup();
    auto left = tasks_.Snapshot();
    // Cleanup runs 4000 after the start: "fresh" was last used 4000 ago and goes, "renewed" only
    // 1000 ago and stays.
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].ID, "renewed");
    EXPECT_FALSE(std::filesystem::exists(leftover));
}

}  // namespace
}  // namespace stiltwork::task
