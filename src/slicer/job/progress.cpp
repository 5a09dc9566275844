#include "slicer/job/progress.hpp"

#include "core/log.hpp"
#include "core/task_monitor.hpp"
#include "slicer/render/engine.hpp"

#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <mutex>
#include <thread>

namespace stiltwork::slicer::job {

namespace {

std::mutex stateMu;
bool failed = false;
std::string failure;
std::atomic<int> jobsRunning{0};

// High load: the one-minute load average above the number of CPUs.
bool HighLoad() {
    std::ifstream in("/proc/loadavg");
    double load = 0;
    if (!(in >> load)) return false;
    return load > double(std::max(1u, std::thread::hardware_concurrency()));
}

void Publish() { task::Monitor().SetInfo(Info()); }

}  // namespace

std::string Percentage(int layerID, int count, int objectCount, int currentObject) {
    int p = count < 1 ? 0 : layerID * 100 / count;
    if (objectCount >= 1) {
        const float n = float(objectCount);
        p = int(std::trunc(float(p) / n + 100.f / n * float(currentObject)));
    }
    return std::to_string(p);
}

nlohmann::ordered_json Info() {
    nlohmann::ordered_json m;
    auto o = RunningJob();
    int layerID = 0, count = 0, objects = 0, current = 0, plateID = 0;
    std::vector<float> thicknesses;
    if (o) {
        layerID = o->LayerID;
        count = o->LayerCount;
        objects = o->ObjectCount;
        current = o->CurrentObjectCount;
        plateID = o->PlateID;
        thicknesses = o->DynamicThickness;
    }
    m["layerID"] = layerID;
    m["running"] = HighLoad() ? "1" : "0";
    m["layerCount"] = count;
    m["percentage"] = Percentage(layerID, count, objects, current);
    m["plateID"] = plateID;
    m["thicknesses"] = thicknesses;
    std::lock_guard g(stateMu);
    m["failed"] = failed ? "1" : "0";
    m["error"] = failure;
    return m;
}

void BeginJob() {
    std::lock_guard g(stateMu);
    failed = false;
    failure.clear();
}

void RunInBackground(std::function<void()> work) {
    ++jobsRunning;
    std::thread([work = std::move(work)] {
        std::atomic<bool> done{false};
        std::thread ticker([&done] {
            while (!done) {
                Publish();
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
        });
        try {
            work();
        } catch (const std::exception& e) {
            log::Add("Slicer", log::Error, "Slicing failed", e.what());
            std::lock_guard g(stateMu);
            failed = true;
            failure = e.what();
        }
        done = true;
        ticker.join();
        --jobsRunning;
        Publish();
    }).detach();
}

}  // namespace stiltwork::slicer::job
