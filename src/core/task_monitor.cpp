#include "core/task_monitor.hpp"

#include <mutex>

namespace stiltwork::task {

void SliceMonitor::SetInfo(nlohmann::ordered_json info) {
    std::lock_guard g(lock_);
    info_ = info.is_object() ? std::move(info) : nlohmann::ordered_json::object();
}

void SliceMonitor::SetURL(std::string url) {
    std::lock_guard g(lock_);
    url_ = std::move(url);
}

void SliceMonitor::SetPlateID(int id) {
    std::lock_guard g(lock_);
    plateID_ = id;
}

nlohmann::ordered_json SliceMonitor::State() const {
    std::lock_guard g(lock_);
    auto state = info_;
    state["url"] = url_;
    state["plateID"] = std::to_string(plateID_);
    return state;
}

SliceMonitor& Monitor() {
    static SliceMonitor monitor;
    return monitor;
}

}  // namespace stiltwork::task
