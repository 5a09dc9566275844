/*
 * Runs queued jobs on threads that share one queue, an idle count and a stop flag, all guarded by
 * lock_: Enqueue adds a job and perhaps a thread, Work takes the oldest job, and Stop lets the
 * queue drain before joining.
 */
#include "web/worker_pool.hpp"

#include "core/log.hpp"

namespace stiltwork::web {

WorkerPool::WorkerPool(int least, int most) : most_(most) {
    std::lock_guard g(lock_);
    for (int i = 0; i < least; ++i) StartThread();
}

void WorkerPool::StartThread() {
    threads_.emplace_back([this] { Work(); });
}

bool WorkerPool::Enqueue(std::function<void()> work) {
    {
        std::lock_guard g(lock_);
        if (stopping_) return false;
        waiting_.push_back(std::move(work));
        // A notified thread counts as idle until it retakes the lock, so idle_ is compared with
        // the whole queue: one idle and two waiting adds a thread.
        if (idle_ < static_cast<int>(waiting_.size()) && static_cast<int>(threads_.size()) < most_) {
            try {
                StartThread();
            } catch (const std::exception& e) {
                // The threads there are will take it.
                log::Add("web", log::Warning, "cannot start a connection thread", e.what());
            }
        }
    }
    wake_.notify_one();
    return true;
}

void WorkerPool::Stop() {
    std::vector<std::thread> threads;
    {
        std::lock_guard g(lock_);
        stopping_ = true;
        // Joining happens outside the lock, which workers need to finish; a later Stop finds no
        // threads left.
        threads.swap(threads_);
    }
    wake_.notify_all();
    for (auto& t : threads)
        if (t.joinable()) t.join();
}

void WorkerPool::Work() {
    for (;;) {
        std::function<void()> work;
        {
            std::unique_lock g(lock_);
            ++idle_;
            wake_.wait(g, [&] { return stopping_ || !waiting_.empty(); });
            --idle_;
            // Empty after the wait means stopping, so queued jobs run first.
            if (waiting_.empty()) return;
            work = std::move(waiting_.front());
            waiting_.pop_front();
        }
        try {
            work();
        } catch (...) {
            // The connection is lost; the server goes on.
        }
    }
}

}  // namespace stiltwork::web
