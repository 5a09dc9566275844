#pragma once
// Connection threads: a pool that starts `least` threads and adds one whenever work arrives
// while none is free, up to `most`; further work waits in order. Threads stay once started.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace stiltwork::web {

class WorkerPool {
  public:
    WorkerPool(int least, int most);
    ~WorkerPool() { Stop(); }
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // False when the pool has stopped (the work is dropped).
    bool Enqueue(std::function<void()> work);
    // Finishes the work already queued, then ends the threads.
    void Stop();

  private:
    void Work();
    void StartThread();  // with lock_ held

    const int most_;
    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> waiting_;
    std::vector<std::thread> threads_;
    int idle_ = 0;
    bool stopping_ = false;
};

}  // namespace stiltwork::web
