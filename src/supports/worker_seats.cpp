/*
 * Runs the numbered parts of a job at the same time, one thread each, with part 0 on the calling
 * thread. It returns only after all parts have ended, so they may refer to the caller's locals.
 */
#include "supports/worker_seats.hpp"

#include <exception>
#include <system_error>
#include <thread>
#include <vector>

#include "core/worker_limit.hpp"

namespace stiltwork::supports {

WorkerSeats ProcessSeats() {
    WorkerSeats seats;
    seats.Count = workers::Cores();
    seats.Take = [] { workers::WorkerAdd("support heads"); };
    seats.Give = [] { workers::WorkerRemove("support heads"); };
    return seats;
}

void RunSideBySide(const WorkerSeats& seats, int parts, const std::function<void(int)>& part) {
    if (parts <= 0) return;
    std::vector<std::exception_ptr> failures(static_cast<std::size_t>(parts));
    // An exception leaving a thread's function would end the program, so each part stores its own
    // in a separate slot and no lock is needed.
    auto run = [&](int k) {
        try {
            part(k);
        } catch (...) {
            failures[static_cast<std::size_t>(k)] = std::current_exception();
        }
    };
    std::vector<std::thread> threads;
    threads.reserve(static_cast<std::size_t>(parts));
    int started = 1;
    try {
        for (; started < parts; started++)
            threads.emplace_back([&, started] {
                if (seats.Take) seats.Take();
                run(started);
                if (seats.Give) seats.Give();
            });
    } catch (const std::system_error&) {
        // The parts from `started` on run below, on this thread.
    }
    run(0);
    for (int k = started; k < parts; k++) run(k);
    for (auto& t : threads) t.join();
    // Rethrown only after every join; if several parts failed, the lowest-numbered one is
    // reported.
    for (auto& f : failures)
        if (f) std::rethrow_exception(f);
}

}  // namespace stiltwork::supports
