/*
 * Works out changes for the editor to apply: a new orientation, a packed arrangement, or a model
 * split into pieces. Each function uses a Runner to bring the models to the step it needs, then
 * works on that mesh under the same job, with Stops passing on a cancel. The two placement
 * proposals apply the model's matrix to a copy of the mesh and return matrices that already
 * include it, so they replace the model's matrix rather than add to it.
 */
#include "document/proposals.hpp"

#include "core/task.hpp"
#include "document/runner.hpp"
#include "geometry/manipulate.hpp"
#include "meshops/split.hpp"
#include "meshops/tight.hpp"
#include "objects/store.hpp"
#include "supports/orienter.hpp"

namespace stiltwork::document {

namespace {

// The build volume of the document's machine, mm (a machine without a Z travel limits X and Y).
supports::BuildVolume VolumeOf(const Contents& contents) {
    const auto [x, y, z] = contents.machine.PlatformSize();
    return {float(x), float(y), z > 0 ? float(z) : 4000.0f};
}

// The callback holds the job by reference, so the control must not outlive it. It cancels by
// throwing, which unwinds the operation that calls it.
meshops::Control Stops(jobs::Job& job) {
    return {nullptr, [&job] {
                if (job.Stopping()) throw task::Canceled();
            }};
}

}  // namespace

OrientProposal ProposeOrientation(const std::string& doc, const Contents& contents, const Model& model,
                                  jobs::Job& job) {
    Runner runner(doc, contents, &job);
    geometry::Mesh placed = *runner.Run(model.key, Step::Orient)->mesh;
    geometry::manipulate::Apply(placed, model.matrix);
    const geometry::Boundaries before = placed.Bounds();
    const float suppDiam = model.supports ? 2 * model.supports->config.HeadBackRadiusMM : kOrientSupportDiameter_mm;
    supports::Orientation best =
        supports::AutoOrient(placed, kOrientThreshold_deg, suppDiam, Stops(job), VolumeOf(contents));
    placed.CalcBoundaries();
    const geometry::Boundaries after = placed.Bounds();
    // Brings the footprint's middle and the lowest point back to where they were. If X ran from 10
    // to 30 and now runs from 0 to 10, the shift is (40 - 10) / 2 = 15, moving the middle from 5
    // to 20.
    const geometry::Vertex shift{(before.XMin + before.XMax - after.XMin - after.XMax) / 2,
                                 (before.YMin + before.YMax - after.YMin - after.YMax) / 2, before.ZMin - after.ZMin};
    // Reads from right to left: the old placement, then the turn found on the placed mesh, then
    // the shift.
    return {geometry::Translate(shift).Mul(best.transform).Mul(model.matrix), best.fits};
}

Arrangement Arrange(const std::string& doc, const Contents& contents, const std::map<std::string, int>& copies,
                    jobs::Job& job) {
    if (contents.models.empty()) throw BadInput("the document has no models to arrange");
    Runner runner(doc, contents, &job);
    std::vector<geometry::Mesh> meshes;
    std::vector<int> counts;
    for (const Model& m : contents.models) {
        geometry::Mesh placed = *runner.Run(m.key, Step::Drill)->mesh;
        geometry::manipulate::Apply(placed, m.matrix);
        meshes.push_back(std::move(placed));
        auto it = copies.find(m.key);
        // A model not named gets one copy, and 0 is refused rather than leaving the model out.
        // Keys in copies that match no model are ignored.
        const int n = it == copies.end() ? 1 : it->second;
        if (n < 1 || n > meshops::kTightMaxCopies)
            throw BadInput(fmt::format("copies of {} must be from 1 to {}", m.key, meshops::kTightMaxCopies));
        counts.push_back(n);
    }
    meshops::TightOptions options;
    const auto volume = VolumeOf(contents);
    options.plate = {volume.width, volume.depth};
    options.check = Stops(job).checkpoint;
    job.SetTotal(100);
    options.progress = [&job](double done) {
        // Turns the packer's 0 to 1 into whole percent, so 0.425 gives 42. The task is told the
        // percent read back from the job, not the raw value.
        job.Raise(int(done * 100));
        task::StartProgress(job.ID(), job.Read().Percent);
    };
    auto packed = meshops::PackTight(meshes, counts, options);
    Arrangement out;
    out.copies = packed.copies;
    out.fit = packed.fit;
    for (std::size_t i = 0; i < contents.models.size(); ++i) {
        const Model& m = contents.models[i];
        // A pack matrix acts on the placed model moved to its anchor (lowest point at 0); the
        // model keeps its height above the plate (the lift its supports stand on).
        const geometry::Matrix onAnchor = meshops::TightAnchor(meshes[i]).Mul(m.matrix);
        // A model whose lowest point is at 5 mm is anchored at 0, packed there and then raised by
        // 5 again, hence the order of the product below.
        const geometry::Matrix lift = geometry::Translate({0, 0, meshes[i].Bounds().ZMin});
        auto& list = out.placements[m.key];
        for (const auto& p : packed.mats[i]) list.push_back(lift.Mul(p).Mul(onAnchor));
    }
    return out;
}

std::vector<std::string> SplitModel(const std::string& doc, const Contents& contents, const Model& model,
                                    jobs::Job& job) {
    Runner runner(doc, contents, &job);
    // The pieces come from the repaired mesh in its own frame; the model's matrix is not applied
    // to them.
    auto repaired = runner.Run(model.key, Step::Repair);
    meshops::Pieces pieces = meshops::Split(*repaired->mesh, Stops(job));
    // Checked before anything is stored, so a refused split adds no objects.
    if (!pieces.error.empty()) throw BadInput(pieces.error);
    std::vector<std::string> ids;
    for (auto& piece : pieces.meshes) ids.push_back(objects::Objects().Add(objects::Object{}, &piece.AsTris()).UUID);
    return ids;
}

}  // namespace stiltwork::document
