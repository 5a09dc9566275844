/*
 * Hands out a limited number of seats through one process-wide counter and a ticket queue. Acquire
 * draws a ticket and sleeps until that ticket is served and its seats fit; Release and SetCores
 * wake the sleepers to test again.
 */
#include "core/worker_limit.hpp"

#include "core/log.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace stiltwork::workers {

namespace {

struct Limiter {
    std::mutex mu;
    std::condition_variable changed;
    int cores = std::max(1, int(std::thread::hardware_concurrency()));
    int active = 0;
    // First come, first served: a caller waiting for two seats is not overtaken for ever by
    // callers that need one.
    std::uint64_t nextTicket = 0;
    std::uint64_t serving = 0;
};

Limiter& L() {
    static Limiter limiter;
    return limiter;
}

}  // namespace

void SetCores(int n) {
    Limiter& l = L();
    const int cores = n < 2 ? 1 : n;
    {
        std::lock_guard lock(l.mu);
        l.cores = cores;
    }
    l.changed.notify_all();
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

int Acquire(int n) {
    Limiter& l = L();
    std::unique_lock lock(l.mu);
    const std::uint64_t ticket = l.nextTicket++;
    int need = 1;
    l.changed.wait(lock, [&] {
        // Worked out afresh at each wake-up, since SetCores may have changed the limit meanwhile:
        // a caller asking for 4 would wait for ever once cores fell to 2. Release must therefore
        // get the returned number, not n.
        need = std::clamp(n, 1, l.cores);
        return l.serving == ticket && l.active + need <= l.cores;
    });
    l.active += need;
    ++l.serving;
    lock.unlock();
    l.changed.notify_all();  // the next ticket may fit as well
    return need;
}

void Release(int n) {
    Limiter& l = L();
    {
        std::lock_guard lock(l.mu);
        l.active = std::max(0, l.active - n);
    }
    // Wakes all waiters, because a single wake-up could reach one whose ticket is not next.
    l.changed.notify_all();
}

void WorkerAdd(std::string_view) { Acquire(1); }
void WorkerRemove(std::string_view) { Release(1); }
void WorkerPause() { Release(1); }
void WorkerResume() { Acquire(1); }

}  // namespace stiltwork::workers
