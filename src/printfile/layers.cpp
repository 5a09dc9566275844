/*
 * Spreads the work on a print's layers over threads and adds up how long the print takes.
 * WithAllLayers hands out layer numbers from a shared counter to as many workers as LayerWorkers
 * allows. WithLayersInOrder runs on top of it and adds a second, ordered step, with flags under
 * one mutex deciding which worker carries it out. An exception stops the hand-out and reaches the
 * caller once the threads are joined.
 */
#include "printfile/layers.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace stiltwork::printfile {

namespace {

std::mutex sinkMutex;
ProgressSink progressSink;

// The sink runs under the mutex that guards it, so calls do not overlap and a sink must not call
// SetProgressSink.
void ReportProgress(int done, int total) {
    std::lock_guard lock(sinkMutex);
    if (progressSink) progressSink(done, total);
}

}  // namespace

void SetProgressSink(ProgressSink sink) {
    std::lock_guard lock(sinkMutex);
    progressSink = std::move(sink);
}

// An image takes one byte per pixel: at 11520 x 5120 that is 58,982,400 bytes, so 9 fit the budget
// and 16 cores get 9 workers, given that many layers. The lower bounds of 1 cover empty sizes and
// an unknown core count, which the library reports as 0.
int LayerWorkers(const Printable& printable) {
    const printfile::Size size = printable.Size();
    const std::size_t image = std::max<std::size_t>(
        static_cast<std::size_t>(std::max(size.X, 1)) * static_cast<std::size_t>(std::max(size.Y, 1)), 1);
    const int fit = static_cast<int>(std::clamp<std::size_t>(kLayerImageBudgetBytes / image, 1, 4096));
    const int cores = std::max(static_cast<int>(std::thread::hardware_concurrency()), 1);
    return std::clamp(std::min(cores, fit), 1, std::max(size.Layers, 1));
}

void WithAllLayers(const Printable& printable, const std::function<void(const Printable&, int)>& fn) {
    const int total = printable.Size().Layers;
    if (total <= 0) return;
    const int workers = LayerWorkers(printable);

    std::atomic<int> next{0};
    std::atomic<int> done{0};
    std::atomic<bool> failed{false};
    std::exception_ptr firstError;
    std::mutex errorMutex;

    auto work = [&] {
        while (!failed.load()) {
            int index = next.fetch_add(1);
            if (index >= total) return;
            try {
                fn(printable, index);
            } catch (...) {
                std::lock_guard lock(errorMutex);
                if (!firstError) firstError = std::current_exception();
                failed = true;
                return;
            }
            ReportProgress(done.fetch_add(1) + 1, total);
        }
    };

    std::vector<std::thread> threads;
    threads.reserve(workers - 1);
    for (int i = 1; i < workers; ++i) threads.emplace_back(work);
    // The calling thread is one of the workers, so with a count of 1 no thread is started.
    work();
    for (auto& t : threads) t.join();
    if (firstError) std::rethrow_exception(firstError);
}

void WithLayersInOrder(const Printable& printable, const std::function<void(const Printable&, int)>& make,
                       const std::function<void(int)>& finish, int window) {
    const int total = printable.Size().Layers;
    if (total <= 0) return;
    if (window <= 0) window = 2 * LayerWorkers(printable);

    std::mutex mutex;
    std::condition_variable advanced;
    std::vector<bool> made(static_cast<size_t>(total), false);
    int next = 0;            // the next layer to finish
    bool finishing = false;  // a worker is finishing layers; the others leave theirs to it
    bool stopped = false;

    auto stop = [&] {
        std::lock_guard lock(mutex);
        stopped = true;
        finishing = false;
        advanced.notify_all();
    };
    WithAllLayers(printable, [&](const Printable& p, int index) {
        {
            std::unique_lock lock(mutex);
            // The layer `next` is handed out already and its worker never waits here, so the
            // wait ends.
            advanced.wait(lock, [&] { return stopped || index < next + window; });
            if (stopped) return;
        }
        try {
            make(p, index);
        } catch (...) {
            stop();
            throw;
        }
        std::unique_lock lock(mutex);
        made[static_cast<size_t>(index)] = true;
        // The worker that is finishing looks at the flags again under this mutex, so a layer
        // marked meanwhile is not missed.
        if (finishing || stopped) return;
        finishing = true;
        while (next < total && made[static_cast<size_t>(next)]) {
            const int layer = next;
            // Other workers can make and mark layers while finish runs; `finishing` keeps them
            // from calling it too. stop() takes the mutex itself, so it must be free here.
            lock.unlock();
            try {
                finish(layer);
            } catch (...) {
                stop();
                throw;
            }
            lock.lock();
            if (stopped) return;
            ++next;
            advanced.notify_all();
        }
        // Cleared under the same lock as the last look at `made`, so no layer marked in between is
        // left behind.
        finishing = false;
    });
}

// Speeds are per minute, hence the 60. A lift of 5 at speed 60 and a retract at 150 with
// RetractHeight 0 add 5 + 2 = 7 s to the light times. Without a retract speed the way back counts
// at lift speed.
float ExposureSeconds(const printfile::Exposure& e) {
    float t = e.LightOffTime + e.LightOnTime;
    if (e.LiftSpeed > 0) t += e.LiftHeight / e.LiftSpeed * 60;
    if (e.RetractSpeed > 0) {
        t += (2 * e.RetractHeight + e.LiftHeight) / e.RetractSpeed * 60;
    } else if (e.LiftSpeed > 0) {
        t += e.LiftHeight / e.LiftSpeed * 60;
    }
    return t;
}

std::chrono::nanoseconds PrintDuration(const Printable& printable) {
    std::int64_t total = 0;
    const int layers = printable.Size().Layers;
    for (int i = 0; i < layers; ++i) {
        const std::int64_t layer = TruncateFloat<std::int64_t>(ExposureSeconds(printable.LayerExposure(i)) * 1e9);
        // The sum stays at INT64_MAX instead of overflowing.
        total = layer > 0 && total > INT64_MAX - layer ? INT64_MAX : total + layer;
    }
    return std::chrono::nanoseconds(total);
}

// Fractions are dropped: 59.9 s gives 59.
std::uint32_t PrintSeconds(const Printable& printable) {
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(PrintDuration(printable)).count();
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(seconds, 0, UINT32_MAX));
}

}  // namespace stiltwork::printfile
