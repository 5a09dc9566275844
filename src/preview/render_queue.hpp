#pragma once
// Background previews of uploaded models. Every upload asks for one, and a render holds tens of
// megabytes for a second or more, so they go through one queue with a fixed number of workers
// instead of a thread each: a burst of uploads waits its turn, and past the queue's limits a
// preview is refused (the caller says so) instead of taking the process down.
//
//   if (!preview::Queue().Submit(std::move(tris), box, path)) log::Add(... "preview queue is full" ...);
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "geometry/boundaries.hpp"
#include "geometry/tris.hpp"

namespace stiltwork::preview {

class RenderQueue {
  public:
    // workers render at once; at most maxWaiting renders wait, holding at most maxWaitingBytes
    // of triangles between them.
    RenderQueue(int workers, std::size_t maxWaiting, std::uint64_t maxWaitingBytes, double seconds);
    ~RenderQueue();
    RenderQueue(const RenderQueue&) = delete;
    RenderQueue& operator=(const RenderQueue&) = delete;

    // Queues a render of the default picture size to path (RenderWithTimeout with the queue's
    // time limit, counted from when the render starts). False when the queue is full. `done`
    // runs on the worker once the render has ended, written or not (not for renders still
    // waiting when the queue is destroyed).
    bool Submit(std::shared_ptr<const geometry::Tris> tris, const geometry::Boundaries& box, std::string path,
                std::function<void()> done = {});

    // Renders waiting and running now.
    std::size_t Pending() const;

  private:
    struct Job {
        std::shared_ptr<const geometry::Tris> tris;
        geometry::Boundaries box;
        std::string path;
        std::function<void()> done;
        std::uint64_t bytes = 0;
    };
    void Work();

    const std::size_t maxWaiting_;
    const std::uint64_t maxWaitingBytes_;
    const double seconds_;
    mutable std::mutex m_;
    std::condition_variable wake_;
    std::deque<Job> waiting_;
    std::uint64_t waitingBytes_ = 0;
    std::size_t running_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

// The process's queue of upload previews: 2 workers, up to 256 waiting renders holding up to
// 256 MB of triangles, 30 s per render.
RenderQueue& Queue();

}  // namespace stiltwork::preview
