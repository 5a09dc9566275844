// The process-wide worker limiter.
#include "core/worker_limit.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace stiltwork {
namespace {

using namespace std::chrono_literals;

TEST(WorkerLimit, LimitsActiveWorkers) {
    workers::SetCores(0);
    EXPECT_EQ(workers::Cores(), 1);
    workers::SetCores(2);
    std::atomic<int> running{0}, peak{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 6; ++i) {
        workers::WorkerAdd("Layer");  // the dispatcher blocks here while two run
        threads.emplace_back([&] {
            int now = ++running;
            int p = peak.load();
            while (now > p && !peak.compare_exchange_weak(p, now)) {
            }
            std::this_thread::sleep_for(10ms);
            --running;
            workers::WorkerRemove("Layer");
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_LE(peak.load(), 2);
    EXPECT_EQ(workers::Active(), 0);
    workers::WorkerRemove("Layer");  // at 0 nothing changes
    EXPECT_EQ(workers::Active(), 0);
}

TEST(WorkerLimit, PausedWorkerLendsItsSeat) {
    workers::SetCores(1);
    workers::WorkerAdd("Layer");
    workers::WorkerPause();
    workers::WorkerAdd("Layer");  // would block forever without the paused seat
    workers::WorkerRemove("Layer");
    workers::WorkerResume();
    workers::WorkerRemove("Layer");
    EXPECT_EQ(workers::Active(), 0);
    workers::SetCores(2);
}

// The pattern of many slice jobs started at once: each takes two seats for its preview, then
// one seat per layer, on two cores. Taking seats one at a time let every job hold one preview
// seat while waiting for a second, and nothing moved again.
TEST(WorkerLimit, ManyJobsTakingSeveralSeatsAllFinish) {
    workers::SetCores(2);
    std::atomic<int> finished{0};
    std::vector<std::thread> jobs;
    for (int j = 0; j < 12; ++j) {
        jobs.emplace_back([&] {
            const int seats = workers::Acquire(2);
            std::thread preview([seats] {
                std::this_thread::sleep_for(2ms);
                workers::Release(seats);
            });
            std::vector<std::thread> layers;
            for (int layer = 0; layer < 5; ++layer) {
                workers::WorkerAdd("Layer");
                layers.emplace_back([] {
                    std::this_thread::sleep_for(1ms);
                    workers::WorkerRemove("Layer");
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
    EXPECT_EQ(workers::Active(), 0);
    EXPECT_EQ(workers::Acquire(5), 2);  // never more than the cores
    workers::Release(2);
}

}  // namespace
}  // namespace stiltwork
