/*
 * Runs registered jobs on detached threads, one per run. The ticker thread calls Tick, which moves
 * each due job to its next beat and starts it unless its busy flag is set. Those threads use the
 * scheduler's members, so active_ must fall to zero before it is destroyed.
 */
#include "core/task_scheduler.hpp"

#include "core/error.hpp"

namespace stiltwork::task {

Scheduler::~Scheduler() {
    // The ticker is joined first; otherwise it could start a run after WaitIdle has returned.
    stop_ = true;
    if (ticker_.joinable()) ticker_.join();
    WaitIdle();
}

void Scheduler::Every(std::chrono::seconds interval, std::string tag, std::function<void()> job,
                      Clock::time_point from) {
    if (interval.count() <= 0) Fail("job {} needs a positive interval", tag);
    if (!job) Fail("job {} has nothing to run", tag);
    std::lock_guard g(lock_);
    jobs_.push_back(Job{interval, std::move(tag), std::move(job), from + interval});
}

int Scheduler::Tick(Clock::time_point now) {
    std::lock_guard g(lock_);
    int started = 0;
    for (auto& job : jobs_) {
        // Due at 100 with a 60 s interval, a tick at 250 moves next to 280 and starts one run, not
        // three.
        if (now < job.next) continue;
        // Keep the beat: the next run is due one interval after this one was.
        while (job.next <= now) job.next += job.interval;
        bool expected = false;
        if (!job.busy->compare_exchange_strong(expected, true)) continue;  // still running
        ++active_;
        ++started;
        std::thread([this, run = job.run, busy = job.busy] {
            try {
                run();
            } catch (...) {
                // A failing run must not end the scheduler; the next run tries again.
            }
            busy->store(false);
            // Notifying under the lock keeps a waiting destructor from destroying idle_ while it
            // is still in use here.
            std::lock_guard done(lock_);
            --active_;
            idle_.notify_all();
        }).detach();
    }
    return started;
}

void Scheduler::Start() {
    bool expected = false;
    if (!running_.compare_exchange_strong(expected, true)) return;
    ticker_ = std::thread([this] {
        while (!stop_) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            Tick(Clock::now());
        }
    });
}

void Scheduler::WaitIdle() {
    std::unique_lock g(lock_);
    idle_.wait(g, [&] { return active_ == 0; });
}

}  // namespace stiltwork::task
