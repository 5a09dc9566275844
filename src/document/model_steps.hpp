#pragma once
// The work of each model step: one function from the step before's result and the model's
// settings to the step's result. Each takes the job's progress view for the step (its own 0 to
// 1, and the check that throws when the job is to stop) and changes nothing it is
// given: results are shared.
#include <functional>
#include <string>

#include "core/job.hpp"
#include "document/model.hpp"
#include "document/step.hpp"
#include "document/step_keys.hpp"
#include "document/step_result.hpp"
#include "supports/worker_seats.hpp"

namespace stiltwork::document {

// Overhang angle from straight down and support diameter the orient step weighs with.
inline constexpr float kOrientThreshold_deg = 45;
inline constexpr float kOrientSupportDiameter_mm = 0.4f;

// Where a document finds the meshes its models name: the object store, unless a front end
// that holds its models itself (the command line) says otherwise.
using MeshSource = std::function<geometry::Mesh(const std::string& object)>;
void SetMeshSource(MeshSource source);
geometry::Mesh SourceMesh(const std::string& object);
// Notes the store's version of each model's object; throws BadInput for one it does not hold.
void ResolveStoredObjects(std::vector<Model>& models);

// The model's stored mesh, checked for the mesh operations' build volume.
StepResult LoadOriginal(const Model& model);
// Step is one of kModelSteps, input the result of the step before it.
StepResult RunModelStep(Step step, const StepResult& input, const Model& model, const CheckGrid& grid,
                        jobs::Progress work);

// The model as it goes on the plate: its placed mesh with the tree's solids and the baseplate,
// from the result of its last step; welded, sorted bottom-up, with its bounds.
geometry::Mesh PlacedModel(const StepResult& last, const Model& model);

}  // namespace stiltwork::document
