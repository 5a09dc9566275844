/*
 * Prepares a slice in the foreground and renders it in the background. Options, layer count and
 * the saved STL are finished before the answer is returned, so an error in these steps reaches the
 * caller directly; the job registered under the task id carries the rest.
 */
#include "slicer/job/preview_job.hpp"

#include "core/error.hpp"
#include "core/task.hpp"
#include "slicer/job/progress.hpp"
#include "slicer/job/remote_options.hpp"
#include "slicer/job/slice_struct.hpp"

#include <fmt/format.h>

#include <memory>

namespace stiltwork::slicer::job {

nlohmann::ordered_json MeshSlicePreview(const std::string& taskID, const std::string& printer,
                                        const plate::Configuration& configuration, geometry::Mesh mesh,
                                        plate::profile::Struct profile) {
    std::shared_ptr<Options> options;
    try {
        options = SetRemoteOptions(printer, configuration, "", "", false, std::move(profile));
    } catch (const std::exception& e) {
        fmt::print("Error slice source file: {}\n", e.what());
        throw;
    }
    if (task::IsCanceled(taskID)) throw Canceled();
    options->AutoCenter = geometry::Centring::FromScreenCentre;
    options->UUID = taskID;
    options->AdaptExport = options->OutputPath;
    // The bounds are set before the layer count is updated, and the mesh is saved before it is
    // moved away below.
    options->Boundary = mesh.Bounds();
    options->UpdateLayerCount();
    mesh.SaveSTL(options->OutputPath + "/plate.stl");

    nlohmann::ordered_json answer{{"path", options->OutputPath}, {"layerCount", std::to_string(options->LayerCount)}};
    auto job = jobs::Start(taskID, kSliceJob);
    job->SetDetail("layerCount", options->LayerCount);
    job->SetDetail("plateID", options->PlateID);
    auto shared = std::make_shared<geometry::Mesh>(std::move(mesh));
    // The lambda holds its own shares of options, mesh and job, so they outlive this function's
    // return.
    jobs::RunInBackground(job, [options, shared, job](jobs::Job&) {
        SliceStruct slice;
        RemoteSliceMesh(slice, std::move(*shared), options, job);
    });
    return answer;
}

}  // namespace stiltwork::slicer::job
