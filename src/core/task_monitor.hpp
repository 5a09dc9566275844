#pragma once
// The slicing monitor: what /printer/slice/progress adds to a slice job's progress map, the
// monitor's "url" and the current "plateID" (each under the monitor's own lock).
#include <nlohmann/json.hpp>

#include <mutex>
#include <string>

namespace stiltwork::task {

class SliceMonitor {
  public:
    void SetURL(std::string url);
    void SetPlateID(int id);
    // The job's information map (a JSON object) plus "url" (string) and "plateID" (decimal
    // string).
    nlohmann::ordered_json State(nlohmann::ordered_json info) const;

  private:
    mutable std::mutex lock_;
    std::string url_;
    int plateID_ = 0;
};

SliceMonitor& Monitor();

}  // namespace stiltwork::task
