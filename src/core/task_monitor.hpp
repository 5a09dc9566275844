#pragma once
// The slicing monitor: what the running slice job reports about itself, read by the interface
// through /printer/slice/progress. The slice job fills the information map; this record adds
// the monitor's "url" and the current "plateID" (each under the monitor's own lock).
#include <nlohmann/json.hpp>

#include <mutex>
#include <string>

namespace stiltwork::task {

class SliceMonitor {
public:
    // Replaces the information map of the current job (a JSON object).
    void SetInfo(nlohmann::ordered_json info);
    void SetURL(std::string url);
    void SetPlateID(int id);
    // The information map plus "url" (string) and "plateID" (decimal string).
    nlohmann::ordered_json State() const;

private:
    mutable std::mutex lock_;
    nlohmann::ordered_json info_ = nlohmann::ordered_json::object();
    std::string url_;
    int plateID_ = 0;
};

SliceMonitor& Monitor();

}  // namespace stiltwork::task
