// The process-wide worker limiter.
#include "slicer/render/balance.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace stiltwork::slicer {
namespace {

using namespace std::chrono_literals;

TEST(RenderBalance, LimitsActiveWorkers) {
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
            std::this_thread::sleep_for(10ms);
            --running;
            balance::WorkerRemove("Layer");
        });
    }
    for (auto& t : workers) t.join();
    EXPECT_LE(peak.load(), 2);
    EXPECT_EQ(balance::Active(), 0);
    balance::WorkerRemove("Layer");  // at 0 nothing changes
    EXPECT_EQ(balance::Active(), 0);
}

TEST(RenderBalance, PausedWorkerLendsItsSeat) {
    balance::SetCores(1);
    balance::WorkerAdd("Layer");
    balance::WorkerPause();
    balance::WorkerAdd("Layer");  // would block forever without the paused seat
    balance::WorkerRemove("Layer");
    balance::WorkerResume();
    balance::WorkerRemove("Layer");
    EXPECT_EQ(balance::Active(), 0);
    balance::SetCores(2);
}

// The pattern of many slice jobs started at once: each takes two seats for its preview, then
// one seat per layer, on two cores. Taking seats one at a time let every job hold one preview
// seat while waiting for a second, and nothing moved again.
TEST(RenderBalance, ManyJobsTakingSeveralSeatsAllFinish) {
    balance::SetCores(2);
    std::atomic<int> finished{0};
    std::vector<std::thread> jobs;
    for (int j = 0; j < 12; ++j) {
        jobs.emplace_back([&] {
            const int seats = balance::Acquire(2);
            std::thread preview([seats] {
                std::this_thread::sleep_for(2ms);
                balance::Release(seats);
            });
            std::vector<std::thread> layers;
            for (int layer = 0; layer < 5; ++layer) {
                balance::WorkerAdd("Layer");
                layers.emplace_back([] {
                    std::this_thread::sleep_for(1ms);
                    balance::WorkerRemove("Layer");
                });
            }
            for (auto& t : layers) t.join();
            preview.join();
            ++finished;
        });
    }
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (finished.load() < 12 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
    ASSERT_EQ(finished.load(), 12) << "jobs stuck waiting for seats";
    for (auto& t : jobs) t.join();
    EXPECT_EQ(balance::Active(), 0);
    EXPECT_EQ(balance::Acquire(5), 2);  // never more than the cores
    balance::Release(2);
}

}  // namespace
}  // namespace stiltwork::slicer
