/*
 * Turns a document's models into one sliced plate and then into a print file. SlicePlate runs the
 * models' steps, merges the results with PlateMesh, starts the layer job and records the slice in
 * the document under its PlateKey. WritePrint works from that record, so it needs an earlier
 * SlicePlate and uses the mesh, machine and profile of that slice rather than the document's later
 * edits.
 */
#include "document/plate_steps.hpp"

#include "export/direct_print.hpp"
#include "export/exporter.hpp"
#include "geometry/slice_order.hpp"
#include "slicer/job/preview_job.hpp"
#include "slicer/job/remote_options.hpp"
#include "slicer/settings_check.hpp"

namespace stiltwork::document {

namespace fs = std::filesystem;

// Needs one result per model, in the models' order.
geometry::Mesh PlateMesh(const Contents& contents, const std::vector<ResultPtr>& last) {
    std::vector<geometry::Mesh> placed;
    for (std::size_t i = 0; i < contents.models.size(); ++i)
        placed.push_back(PlacedModel(*last[i], contents.models[i]));
    // Pointers are taken only once placed is complete, since a growing vector moves its meshes and
    // would leave earlier pointers dangling.
    std::vector<const geometry::Tris*> parts;
    for (const auto& m : placed) parts.push_back(&m);
    geometry::Mesh merged(geometry::MergeInSliceOrder(parts));
    merged.CalcBoundaries();
    return merged;
}

std::string PlateKey(const Contents& contents) {
    std::string text = contents.machineJSON.dump() + "|" + contents.profileJSON.dump();
    const CheckGrid grid = contents.Grid();
    for (const Model& m : contents.models) {
        // The matrix is added beside the step key, so moving a model changes the plate's key
        // whatever the step key covers. The order of the models counts too.
        text += "|" + KeysOf(m, grid)[Step::Baseplate] + "@" + ColumnsOf(m.matrix).dump();
    }
    return HashText(text);
}

nlohmann::ordered_json SlicePlate(Document& doc, jobs::Job& job) {
    // One snapshot serves the steps, the slice and the key, so an edit made meanwhile cannot mix
    // into them. The runner refers to it and must not outlive it.
    const Contents contents = doc.Read();
    if (contents.models.empty()) throw BadInput("the document has no models to slice");
    slicer::CheckSliceSettings(contents.machine, contents.profile);
    Runner runner(doc.ID(), contents, jobs::Progress(job));
    auto last = runner.RunAll();
    // Asked here because a run whose results are all kept computes nothing and so never checks for
    // a stop itself.
    if (job.Stopping()) throw Canceled();
    geometry::Mesh mesh = PlateMesh(contents, last);
    // Their errors carry their own codes (a plate too large to slice is too_large).
    slicer::CheckSliceMesh(mesh.Bounds(), contents.profile);
    slicer::CheckSliceWork(mesh);
    // The copy must be made before the mesh is moved into the layer job; WritePrint draws from it
    // later.
    auto kept = std::make_shared<const geometry::Mesh>(mesh);
    // The layer job follows under the same task id: the editor follows it as it follows a slice
    // of /printer/slice/preview.
    job.Finish();
    nlohmann::ordered_json answer =
        slicer::job::MeshSlicePreview(job.ID(), "", contents.machine, std::move(mesh), contents.profile);
    doc.SetSliced(
        {PlateKey(contents), answer["path"].get<std::string>(), std::move(kept), contents.machine, contents.profile});
    return answer;
}

fs::path WritePrint(Document& doc, const std::string& ext) {
    if (!exporter::IsSupportedFormat(ext)) throw BadInput(fmt::format("unknown print file format \"{}\"", ext));
    auto sliced = doc.Sliced();
    if (!sliced) throw BadInput("the document has not been sliced");
    auto options = slicer::job::SetRemoteOptions("", sliced->machine, "", "", false, sliced->profile);
    options->AutoCenter = geometry::Centring::FromScreenCentre;
    options->Boundary = sliced->mesh->Bounds();
    options->UpdateLayerCount();
    if (exporter::CanPrintDirectly(*options)) {
        const fs::path output = fs::path(options->OutputPath) / ("plate." + ext);
        exporter::SliceToPrintFile(*sliced->mesh, options, sliced->machine, sliced->profile, output.string());
        return output;
    }
    // Layers that depend on one another (between-layer ramps, several cures) come from the plate
    // directory the slice wrote.
    std::error_code ec;
    // This path does not use the folder set up for the options. The error code makes a failed
    // removal be ignored instead of thrown.
    fs::remove_all(options->OutputPath, ec);
    return exporter::SliceConvertDownload(sliced->dir, ext);
}

}  // namespace stiltwork::document
