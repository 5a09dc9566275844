#pragma once
// The progress of the running slice job as the interface polls it (/printer/slice/progress):
// layer numbers and counts from the running job's info block, the percentage, the machine's
// load, and whether the last job failed, so a broken job is never shown as a finished plate.
#include <nlohmann/json.hpp>

#include <functional>
#include <string>

namespace stiltwork::slicer::job {

// The progress map: "layerID", "running", "layerCount", "percentage", "plateID",
// "thicknesses", and "failed" ("1" when the last job ended in an error) with its "error".
nlohmann::ordered_json Info();

// The percentage for a layer reached out of count, spread over several objects.
std::string Percentage(int layerID, int count, int objectCount, int currentObject);

// Runs a slice job on a background thread and keeps the monitor's map current while it runs.
// An error ends the job as failed: it is logged and shown by the map.
void RunInBackground(std::function<void()> job);

// Marks the start of a job (clears the previous failure).
void BeginJob();

}  // namespace stiltwork::slicer::job
