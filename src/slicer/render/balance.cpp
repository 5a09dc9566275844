/*
 * One mutex guards the core limit, the count of seats taken and the wait group's count, with two
 * condition variables to report a free seat and an empty group. WorkerAdd and WorkerRemove move
 * both counts, while WorkerPause and WorkerResume move only the seat count, so a paused worker
 * still holds up Wait.
 */
#include "slicer/render/balance.hpp"

#include "core/log.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace stiltwork::slicer::balance {

namespace {

struct Limiter {
    std::mutex mu;
    std::condition_variable seatFreed;
    std::condition_variable groupEmpty;
    int cores = std::max(1, int(std::thread::hardware_concurrency()));
    int active = 0;
    int group = 0;  // the wait group
};

// Built on first use, which the language makes thread-safe.
Limiter& L() {
    static Limiter limiter;
    return limiter;
}

void LeaveGroup(Limiter& l) {
    l.group = std::max(0, l.group - 1);
    if (l.group == 0) l.groupEmpty.notify_all();
}

}  // namespace

void SetCores(int n) {
    Limiter& l = L();
    int cores = n < 2 ? 1 : n;
    {
        std::lock_guard lock(l.mu);
        l.cores = cores;
    }
    // Wakes all waiters, since a higher limit may free several seats at once. A lower limit takes
    // no seat back: active can exceed cores until enough workers leave.
    l.seatFreed.notify_all();
    log::Add("Balance", log::Warning, "Number of utilized cores", cores);
}

int Cores() {
    std::lock_guard lock(L().mu);
    return L().cores;
}

int Active() {
    std::lock_guard lock(L().mu);
    return L().active;
}

void WorkerAdd(std::string_view) {
    Limiter& l = L();
    std::unique_lock lock(l.mu);
    l.seatFreed.wait(lock, [&] { return l.active < l.cores; });
    ++l.active;
    ++l.group;
}

void WorkerRemove(std::string_view) {
    Limiter& l = L();
    {
        std::lock_guard lock(l.mu);
        if (l.active == 0) return;
        --l.active;
        LeaveGroup(l);
    }
    l.seatFreed.notify_all();
}

void WorkerPause() {
    Limiter& l = L();
    {
        std::lock_guard lock(l.mu);
        if (l.active > 0) --l.active;
    }
    l.seatFreed.notify_all();
}

void WorkerResume() {
    Limiter& l = L();
    std::unique_lock lock(l.mu);
    l.seatFreed.wait(lock, [&] { return l.active < l.cores; });
    ++l.active;
}

void Terminate() {
    Limiter& l = L();
    {
        std::lock_guard lock(l.mu);
        // With a group of 5 and 3 active, the 2 paused members stay counted and Wait goes on
        // blocking.
        l.group = std::max(0, l.group - l.active);
        l.active = 0;
        if (l.group == 0) l.groupEmpty.notify_all();
    }
    l.seatFreed.notify_all();
}

void Wait() {
    Limiter& l = L();
    std::unique_lock lock(l.mu);
    l.groupEmpty.wait(lock, [&] { return l.group == 0; });
}

int Waiting() {
    std::lock_guard lock(L().mu);
    return L().group;
}

}  // namespace stiltwork::slicer::balance
