#pragma once
// The progress of a slice job as the interface polls it (/printer/slice/progress): layer
// numbers and counts, the percentage, the machine's load, and the job's state with its error
// and faulty layers, so the interface stops following a job the moment it ends and says why it
// failed.
#include "core/job.hpp"

#include <nlohmann/json.hpp>

#include <string>

namespace stiltwork::slicer::job {

// The kind under which slice jobs are registered.
inline constexpr const char* kSliceJob = "slice";

// The progress map of a job (all zero and state "none" without one): "layerID", "running"
// (machine load), "layerCount", "percentage", "plateID", "thicknesses", then "id", "state"
// ("running", "done", "failed", "cancelled"), "failed" ("1" when it failed), "error" (the
// first error or ""), "faultyLayers" (the first 100, as {"layer", "reason"}), "faultyCount",
// "seconds" (since the start, or from start to end) and "code" (the outcome's code: "canceled",
// "bad_input", …; "" while running or done).
nlohmann::ordered_json Info(const jobs::Job* job);

// The percentage for a layer reached out of count, spread over several objects.
std::string Percentage(int layerID, int count, int objectCount, int currentObject);

}  // namespace stiltwork::slicer::job
