#pragma once
// A small job scheduler for maintenance work: each job runs every `interval` on a thread of its
// own, and a run is skipped while the previous run of the same job is still going (so a slow
// clean-up never piles up). Tick() decides what is due at a given time, so tests can drive it
// with any clock; Start() ticks once a second on the steady clock.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace stiltwork::task {

class Scheduler {
  public:
    using Clock = std::chrono::steady_clock;

    Scheduler() = default;
    ~Scheduler();
    Scheduler(const Scheduler&) = delete;
    Scheduler& operator=(const Scheduler&) = delete;

    // Registers a job; its first run is due one interval after `from`. Throws Error for an
    // interval that is not positive or a job without a function.
    void Every(std::chrono::seconds interval, std::string tag, std::function<void()> job,
               Clock::time_point from = Clock::now());

    // Starts every job that is due at `now` and not still running. Returns how many started.
    int Tick(Clock::time_point now);

    // Ticks once a second on a thread of its own until the scheduler goes; calling it again
    // while running does nothing.
    void Start();
    bool Running() const { return running_; }

    // Waits until no job is running (tests).
    void WaitIdle();

  private:
    struct Job {
        std::chrono::seconds interval;
        std::string tag;
        std::function<void()> run;
        Clock::time_point next;
        std::shared_ptr<std::atomic<bool>> busy = std::make_shared<std::atomic<bool>>(false);
    };

    std::mutex lock_;
    std::condition_variable idle_;
    int active_ = 0;
    std::vector<Job> jobs_;
    std::atomic<bool> running_{false};
    std::atomic<bool> stop_{false};
    std::thread ticker_;
};

}  // namespace stiltwork::task
