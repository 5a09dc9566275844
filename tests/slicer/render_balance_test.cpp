// The process-wide worker limiter.
#include "slicer/render/balance.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace stiltwork::slicer {
namespace {

TEST(RenderBalance, LimitsActiveWorkersAndCountsTheWaitGroup) {
    balance::Terminate();
    balance::SetCores(0);
    EXPECT_EQ(balance::Cores(), 1);
    balance::SetCores(2);
    std::atomic<int> running{0}, peak{0};
    std::vector<std::thread> workers;
    for (int i = 0; i < 6; ++i) {
        balance::WorkerAdd("Layer");  // the dispatcher blocks here while two run
        workers.emplace_back([&] {
            int now = ++running;
            int p = peak.load();
            while (now > p && !peak.compare_exchange_weak(p, now)) {}
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            --running;
            balance::WorkerRemove("Layer");
        });
    }
    balance::Wait();
    EXPECT_EQ(balance::Waiting(), 0);
    EXPECT_LE(peak.load(), 2);
    for (auto& t : workers) t.join();
    balance::WorkerRemove("Layer");  // at 0 nothing changes
    EXPECT_EQ(balance::Active(), 0);
    EXPECT_EQ(balance::Waiting(), 0);
}

TEST(RenderBalance, PausedWorkerLendsItsSeatButStaysInTheGroup) {
    balance::Terminate();
    balance::SetCores(1);
    balance::WorkerAdd("Layer");
    balance::WorkerPause();
    balance::WorkerAdd("Layer");  // would block forever without the paused seat
    EXPECT_EQ(balance::Waiting(), 2);
    balance::WorkerRemove("Layer");
    balance::WorkerResume();
    balance::WorkerRemove("Layer");
    EXPECT_EQ(balance::Waiting(), 0);
    balance::SetCores(2);
}

}  // namespace
}  // namespace stiltwork::slicer
