#pragma once
// The slice job the interface starts for the plate it shows: options and directory are made
// at once, the answer names the directory and the expected layer count, and the layers are
// rendered in the background by a job registered under the task id, which the interface follows
// through the progress map until it ends.
#include "geometry/mesh.hpp"
#include "plate/configuration.hpp"
#include "plate/profile.hpp"

#include <nlohmann/json.hpp>

#include <string>

namespace stiltwork::slicer::job {

// {"path": plate directory, "layerCount": decimal string}. Errors: the options' error,
// Canceled when the task was cancelled.
nlohmann::ordered_json MeshSlicePreview(const std::string& taskID, const std::string& printer,
                                        const plate::Configuration& configuration, geometry::Mesh mesh,
                                        plate::profile::Struct profile);

}  // namespace stiltwork::slicer::job
