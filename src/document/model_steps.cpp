/*
 * Carries out a model's processing one step at a time: RunModelStep picks the operation for a Step
 * and builds a new StepResult from the one before it. Results are shared and const, so an
 * operation that edits works on its own copy of the input mesh, and the others hand the pointers
 * on. The chain starts at LoadOriginal, which fetches the mesh through SourceMesh, and ends at
 * PlacedModel, which turns the last result into the mesh for the plate. The replaceable mesh
 * source is process-wide state guarded by sourceMu.
 */
#include "document/model_steps.hpp"

#include <chrono>
#include <limits>
#include <mutex>

#include "core/worker_limit.hpp"
#include "geometry/manipulate.hpp"
#include "geometry/slice_order.hpp"
#include "meshops/build_volume.hpp"
#include "meshops/repair.hpp"
#include "objects/store.hpp"
#include "supports/baseplate.hpp"
#include "supports/orienter.hpp"
#include "supports/support_pipeline.hpp"
#include "supports/tree_mesh.hpp"

namespace stiltwork::document {

namespace {

// Segments around a pillar in the solids that are sliced.
constexpr int kSliceSegments = 16;

std::mutex sourceMu;
// Built on first use, and read or replaced only with sourceMu held.
MeshSource& Source() {
    static MeshSource source;
    return source;
}

double Since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

std::shared_ptr<const geometry::Mesh> Share(geometry::Mesh mesh) {
    return std::make_shared<const geometry::Mesh>(std::move(mesh));
}

// Needs m.repair to be set, as it is read without a check. The message is passed on only when the
// outcome says kept, while the report is filled either way.
StepResult Repair(const StepResult& in, const Model& m, jobs::Progress work) {
    geometry::Mesh mesh = *in.mesh;
    meshops::RepairOutcome outcome = meshops::RepairUnlessWorse(mesh, m.repair->holeEdges, work);
    StepResult r;
    r.report = meshops::ToJSON(outcome);
    r.reportLines = outcome.report.Lines();
    if (outcome.kept) r.keptMessage = outcome.message;
    r.mesh = Share(std::move(mesh));
    return r;
}

StepResult Orient(const StepResult& in, const Model& m, jobs::Progress work) {
    geometry::Mesh mesh = *in.mesh;
    StepResult r;
    if (m.orient) {
        // The lowest height is noted before the turn so the turned model can be put back on it: a
        // model starting at Z 5 starts at 5 again.
        const float floor = mesh.ZMin;
        supports::BuildVolume volume{m.orient->width_mm, m.orient->depth_mm,
                                     m.orient->height_mm > 0 ? m.orient->height_mm : std::numeric_limits<float>::max()};
        // A width or depth that is not above zero discards the whole volume, height included, for
        // the default one. A missing height alone only lifts the height limit, through the largest
        // float.
        if (!(volume.width > 0 && volume.depth > 0)) volume = {};
        supports::Orientation best =
            supports::AutoOrient(mesh, kOrientThreshold_deg, kOrientSupportDiameter_mm, work, volume);
        // The bounds must be those of the turned mesh before it is moved to the old floor. Sorting
        // is needed because a turn changes which triangles are lowest.
        mesh.CalcBoundaries();
        mesh.ApplyMinZ(floor);
        mesh.SortByZ();
        r.report = {{"turned", best.Rotates()}, {"cost", best.cost}, {"height", best.height}, {"fits", best.fits}};
    }
    // Scales about the origin, whether or not the model was turned: with scale 2, (1, 2, 3)
    // becomes (2, 4, 6). A positive scale keeps the triangles' order by height, so only the bounds
    // are redone.
    if (m.scale != 1) {
        for (std::uint32_t i = 0; i < mesh.VertexCount(); ++i) {
            auto& v = mesh.VertexByID(i);
            v = {v.X * m.scale, v.Y * m.scale, v.Z * m.scale};
        }
        mesh.CalcBoundaries();
    }
    r.mesh = Share(std::move(mesh));
    return r;
}

// Does the work of both support steps. The matrix is applied first, so the mesh, solids and build
// in the result are already in the plate's frame, and PlacedModel must not apply it again.
StepResult Points(const StepResult& in, const Model& m, const CheckGrid& grid, jobs::Progress work) {
    const auto start = std::chrono::steady_clock::now();
    geometry::Mesh mesh = *in.mesh;
    if (!(m.matrix == geometry::Identity)) geometry::manipulate::Apply(mesh, m.matrix);
    supports::SupportRequest req;
    req.Config = m.supports->config;
    // With isOrient the planner turns the model first, as /support/tree does (the tree's
    // "orient" says how), weighing overhangs against the pillars' diameter.
    req.SuppDiam = 2 * req.Config.HeadBackRadiusMM;
    // Points are placed automatically only when the list is unset; an empty list still counts as
    // the user's own points.
    req.AutoPoints = !m.supports->points.has_value();
    if (m.supports->points) req.UserPoints = *m.supports->points;
    req.CheckGrid = {grid.pixel_mm, grid.layer_mm};
    // Planning takes the first 0.9 of the step's progress and meshing the solids the remaining
    // 0.1, so the two parts have to be taken in this order.
    req.Work = work.Part(0.9);
    req.Seats = supports::ProcessSeats();
    supports::SupportTimings times;
    auto tree = supports::RunSupports(mesh, req, &times);
    work.Check();
    StepResult r;
    const auto meshing = std::chrono::steady_clock::now();
    r.solids = Share(supports::MergeResult(tree->Build, kSliceSegments, work.Part(0.1)));
    SupportFigures f;
    f.meshing_s = Since(meshing);
    f.points_s = times.Points;
    f.planning_s = times.Planning;
    f.check_s = times.Check;
    f.checkRounds = times.CheckRounds;
    f.octree_s = tree->Times.Octree;
    f.heads_s = tree->Times.Heads;
    f.routing_s = tree->Times.Routing;
    f.bracing_s = tree->Times.Bracing;
    // The tree has to be questioned while it is whole: its points and build are moved out further
    // down.
    auto unreached = tree->UnreachedPoints();
    f.unreached = unreached.size();
    for (int p : unreached) f.straightFits += tree->StraightPillarFits(p);
    f.total_s = Since(start);
    r.figures = f;
    // The planner goes when the step ends: what the result keeps is moved out of it.
    auto plan = std::make_shared<PlanRecord>();
    plan->points = std::move(tree->SupportPts);
    plan->orient = tree->OrientMtrx;
    plan->midAir = std::move(tree->MidAir);
    plan->contactArea = tree->WorstContactArea;
    plan->insideVolume = tree->InsideVolume;
    r.plan = std::move(plan);
    r.build = std::make_shared<const supports::TreeBuild>(std::move(tree->Build));
    r.mesh = Share(std::move(mesh));
    work.Set(1);
    return r;
}

// Needs the result of a support step, since in.build is read without a check. The figures are
// cleared because they describe the support step's work, not this one's.
StepResult Baseplate(const StepResult& in, const Model& m) {
    // The model, its tree and solids go on shared (a copy of the pointers alone).
    StepResult r = in;
    r.figures.reset();
    const auto start = std::chrono::steady_clock::now();
    if (!in.build->Heads.empty()) {
        geometry::Mesh plate =
            supports::Generate(*in.mesh, supports::PedestalMeshes(*in.build), m.supports->config.BaseHeightMM);
        // An empty plate leaves baseplate null but still stores its empty arrays. The mesh is made
        // first because the next statement moves V and T away.
        if (!plate.T.empty()) r.baseplate = Share(supports::BaseplateFromArrays(plate.V, plate.T));
        r.baseplateArrays =
            std::make_shared<const BaseplateArrays>(BaseplateArrays{std::move(plate.V), std::move(plate.T)});
    }
    r.seconds = Since(start);
    return r;
}

}  // namespace

// An empty function brings back the object store as the source, because SourceMesh tests for one.
void SetMeshSource(MeshSource source) {
    std::lock_guard lock(sourceMu);
    Source() = std::move(source);
}

geometry::Mesh SourceMesh(const std::string& object) {
    MeshSource source;
    {
        // Copies the function under the lock and calls it after release, so a slow load does not
        // block other callers and a source may itself call SetMeshSource.
        std::lock_guard lock(sourceMu);
        source = Source();
    }
    if (source) return source(object);
    return objects::Objects().Mesh(object);
}

void ResolveStoredObjects(std::vector<Model>& models) {
    for (Model& m : models) {
        // A missing object is recognised by its empty UUID. The first one ends the loop, with the
        // models before it already updated.
        const objects::Object stored = objects::Objects().Get(m.object);
        if (stored.UUID.empty()) throw BadInput(fmt::format("model {}: no object {} in the store", m.key, m.object));
        m.objectVersion = stored.Version;
    }
}

StepResult LoadOriginal(const Model& model) {
    geometry::Mesh mesh = SourceMesh(model.object);
    if (mesh.Count() == 0) throw BadInput(fmt::format("model {}: object {} has no mesh", model.key, model.object));
    mesh.CalcBoundaries();
    try {
        meshops::CheckBuildVolume(mesh.Bounds());
    } catch (const Error& e) {
        // Puts the model's key in front of the message but keeps the error's code, so callers that
        // act on the code see no difference.
        throw Error(fmt::format("model {}: {}", model.key, e.what()), e.Code());
    }
    StepResult r;
    r.mesh = Share(std::move(mesh));
    return r;
}

StepResult RunModelStep(Step step, const StepResult& in, const Model& m, const CheckGrid& grid, jobs::Progress work) {
    const auto start = std::chrono::steady_clock::now();
    StepResult r;
    switch (step) {
        case Step::Repair: r = Repair(in, m, work); break;
        case Step::Orient: r = Orient(in, m, work); break;
        case Step::Hollow: r.mesh = Share(meshops::Hollow(*in.mesh, *m.hollow, work)); break;
        case Step::Drill: r.mesh = Share(meshops::DrillHoles(*in.mesh, m.holes, work)); break;
        case Step::Points:
        case Step::Tree: r = Points(in, m, grid, work); break;
        // Returns at once because Baseplate sets its own seconds; the steps that break out are
        // timed below.
        case Step::Baseplate: return Baseplate(in, m);
        case Step::Original: return LoadOriginal(m);
    }
    r.seconds = Since(start);
    return r;
}

geometry::Mesh PlacedModel(const StepResult& last, const Model& m) {
    // Solids exist only after a support step, which has already placed the mesh. Applying the
    // matrix twice would turn a 10 mm shift into 20 mm.
    if (!last.solids) {
        // No supports: the model's own frame, placed by its matrix.
        geometry::Mesh mesh = *last.mesh;
        if (!(m.matrix == geometry::Identity)) geometry::manipulate::Apply(mesh, m.matrix);
        return mesh;
    }
    // The model, its solids and the baseplate in that order, merged straight into slice order:
    // no copy of the model grown and copied again as the solids are appended, and no second
    // and third pass over the whole plate to turn and sort its triangles.
    std::vector<const geometry::Tris*> parts{last.mesh.get(), last.solids.get()};
    if (last.baseplate) parts.push_back(last.baseplate.get());
    geometry::Mesh mesh(geometry::MergeInSliceOrder(parts));
    mesh.CalcBoundaries();
    return mesh;
}

}  // namespace stiltwork::document
