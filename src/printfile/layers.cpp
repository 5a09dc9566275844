#include "printfile/layers.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace stiltwork::printfile {

namespace {

std::mutex sinkMutex;
ProgressSink progressSink;

void ReportProgress(int done, int total) {
    std::lock_guard lock(sinkMutex);
    if (progressSink) progressSink(done, total);
}

}  // namespace

void SetProgressSink(ProgressSink sink) {
    std::lock_guard lock(sinkMutex);
    progressSink = std::move(sink);
}

void WithAllLayers(const Printable& printable, const std::function<void(const Printable&, int)>& fn) {
    const int total = printable.Size().Layers;
    if (total <= 0) return;
    const int workers = std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, total);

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
    work();
    for (auto& t : threads) t.join();
    if (firstError) std::rethrow_exception(firstError);
}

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
        total = layer > 0 && total > INT64_MAX - layer ? INT64_MAX : total + layer;
    }
    return std::chrono::nanoseconds(total);
}

std::uint32_t PrintSeconds(const Printable& printable) {
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(PrintDuration(printable)).count();
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(seconds, 0, UINT32_MAX));
}

}  // namespace stiltwork::printfile
