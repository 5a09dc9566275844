/*
 * Holds a url and a plate number behind one mutex and merges both into a caller's JSON object.
 */
#include "core/task_monitor.hpp"

#include <mutex>

namespace stiltwork::task {

void SliceMonitor::SetURL(std::string url) {
    std::lock_guard g(lock_);
    url_ = std::move(url);
}

void SliceMonitor::SetPlateID(int id) {
    std::lock_guard g(lock_);
    plateID_ = id;
}

nlohmann::ordered_json SliceMonitor::State(nlohmann::ordered_json info) const {
    // An array or number would reject string keys, so anything but an object is replaced.
    if (!info.is_object()) info = nlohmann::ordered_json::object();
    std::lock_guard g(lock_);
    info["url"] = url_;
    info["plateID"] = std::to_string(plateID_);
    return info;
}

SliceMonitor& Monitor() {
    static SliceMonitor monitor;
    return monitor;
}

}  // namespace stiltwork::task
