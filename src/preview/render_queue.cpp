/*
 * Renders queued meshes on a fixed set of worker threads. Submit adds a job within the count and
 * byte limits and wakes a worker; Work takes it, renders outside the lock, then runs the job's
 * callback. The mutex guards the deque, the counters and the stop flag.
 */
#include "preview/render_queue.hpp"

#include "core/job.hpp"
#include "core/log.hpp"
#include "preview/render.hpp"

namespace stiltwork::preview {

RenderQueue::RenderQueue(int workers, std::size_t maxWaiting, std::uint64_t maxWaitingBytes, double seconds)
    : maxWaiting_(maxWaiting), maxWaitingBytes_(maxWaitingBytes), seconds_(seconds) {
    for (int i = 0; i < workers; ++i) workers_.emplace_back([this] { Work(); });
}

RenderQueue::~RenderQueue() {
    {
        std::lock_guard hold(m_);
        stopping_ = true;
        waiting_.clear();
    }
    wake_.notify_all();
    // Waits for renders already running and their callbacks, so it can block for the whole time
    // limit or longer.
    for (auto& t : workers_) t.join();
}

bool RenderQueue::Submit(std::shared_ptr<const geometry::Tris> tris, const geometry::Boundaries& box, std::string path,
                         std::function<void()> done) {
    const std::uint64_t bytes = tris ? tris->SizeByte() : 0;
    {
        std::lock_guard hold(m_);
        // Only waiting meshes count: with a 256 MB limit and 200 MB waiting, another 100 MB is
        // refused.
        if (stopping_ || waiting_.size() >= maxWaiting_ || waitingBytes_ + bytes > maxWaitingBytes_) return false;
        waitingBytes_ += bytes;
        waiting_.push_back({std::move(tris), box, std::move(path), std::move(done), bytes});
    }
    wake_.notify_one();
    return true;
}

std::size_t RenderQueue::Pending() const {
    std::lock_guard hold(m_);
    return waiting_.size() + running_;
}

void RenderQueue::Work() {
    for (;;) {
        Job job;
        {
            std::unique_lock hold(m_);
            wake_.wait(hold, [&] { return stopping_ || !waiting_.empty(); });
            if (stopping_) return;
            job = std::move(waiting_.front());
            waiting_.pop_front();
            waitingBytes_ -= job.bytes;
            // Counted under the same lock as the pop, so Pending misses no job in between.
            ++running_;
        }
        {
            // A render at sixteen times the picture's size is heavy work: its buffers and the
            // mesh go back to the system once nothing heavy runs any more.
            jobs::HeavyWork heavy;
            RenderWithTimeout(seconds_, job.tris, job.box, 0, 0, job.path, "", 0, {});
            job.tris.reset();
        }
        if (job.done) {
            // An exception leaving the thread would end the process.
            try {
                job.done();
            } catch (const std::exception& e) {
                log::Add("Preview", log::Error, "after the render", job.path, e.what());
            }
        }
        std::lock_guard hold(m_);
        // Lowered after done, so a job counts as pending until its callback has returned.
        --running_;
    }
}

RenderQueue& Queue() {
    // Never destroyed: the process ends without waiting for its renders.
    static auto* queue = new RenderQueue(2, 256, 256ull << 20, 30);
    return *queue;
}

}  // namespace stiltwork::preview
