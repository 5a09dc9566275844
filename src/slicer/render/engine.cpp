/*
 * Drives one mesh from height planning to drawn layers, along two paths. SliceFile plans, then
 * walks the layers on the calling thread, giving each a free slot, a limiter seat and a thread of
 * its own, and waits for those threads at the end. PlanLayers and RenderKept do the same work on
 * the caller's threads, without slots or seats, from triangle windows fixed beforehand. Both need
 * SetMesh first, because planning reads the mesh's bounds from the options. Errors inside workers
 * reach the dispatcher only through the job, which it checks before each layer.
 */
#include "slicer/render/engine.hpp"

#include "core/error.hpp"
#include "core/log.hpp"
#include "core/settings.hpp"
#include "core/worker_limit.hpp"
#include "geometry/slice_order.hpp"
#include "io/image/layer_files.hpp"
#include "slicer/raster/canvas.hpp"
#include "slicer/render/layer_heights.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

namespace stiltwork::slicer {

// Counts 1 byte per pixel for a grey canvas and 4 for the others. A 3840 x 2160 screen at 4 bytes
// takes 33,177,600 bytes, so the budget of 536,870,912 holds 16 images. An empty screen counts as
// 1 byte, which avoids a division by zero, and the result then stops at 1024.
int ImagesWithinBudget(const Options& o, int canvasMode) {
    const std::size_t perPixel = canvasMode == raster::GrayLayerCanvas ? 1 : 4;
    const std::size_t bytes = std::max<std::size_t>(std::size_t(o.PWidth) * std::size_t(o.PHeight) * perPixel, 1);
    return int(std::clamp<std::size_t>(kLayerImageBudgetBytes / bytes, 1, 1024));
}

void to_json(nlohmann::json& j, const DynThck& v) { j = nlohmann::json{{"DynamicThickness", v.DynamicThickness}}; }
void to_json(nlohmann::ordered_json& j, const DynThck& v) {
    j = nlohmann::ordered_json{{"DynamicThickness", v.DynamicThickness}};
}

Engine::Engine(std::shared_ptr<Options> options) : opts_(std::move(options)) {}

std::unique_ptr<Engine> Engine::New(std::shared_ptr<Options> options, std::shared_ptr<jobs::Job> job) {
    // The constructor is private, so std::make_unique could not call it.
    std::unique_ptr<Engine> e(new Engine(options));
    e->job_ = job ? std::move(job) : std::make_shared<jobs::Job>(options->UUID, "slice");
    Options& o = *options;
    if (o.ExportType == io::ExportZip) o.OpenStorage(o.ExportPath);
    e->Slicer = slice::Slicer(geometry::Mesh{}, options);
    o.Area = AreaStruct(o.PlateID, o.OutputPath, o.LayerCount);
    const int w = o.IsMono() ? o.PWidth / 3 : o.PWidth;
    // A layer waiting for its successor gives up when no successor will come.
    std::weak_ptr<jobs::Job> weak = e->job_;
    // The callback holds the job weakly, so the coordinator does not keep it alive; a job that is
    // already gone counts as stopped.
    e->aa = std::make_unique<aa::AntiAlias>(w, o.PHeight, o.LayerCount, 2, o.FillColorRGB.B, [weak] {
        auto j = weak.lock();
        return !j || j->Stopping() || j->HasFailed();
    });
    e->aa->SetWaitHooks([] { workers::WorkerPause(); }, [] { workers::WorkerResume(); });
    // No layer is validated by this program; the overhang list stays empty.
    if (o.LayerCount <= 0 || o.DisableValidator) log::Add("Guard", log::Warning, "Layer validation disabled");
    return e;
}

// Workers use this engine and its slots, and destroying a std::thread that is still joinable ends
// the process, so each one is joined first.
Engine::~Engine() {
    for (auto& slot : slots_)
        if (slot->worker.joinable()) slot->worker.join();
}

void Engine::SetMesh(geometry::Mesh mesh) {
    // The layer walk reads corner 0 as each triangle's bottom and moves a window up the
    // triangle list: a mesh in any other order would lose layers, whatever route it came by.
    if (!geometry::InSliceOrder(mesh)) {
        mesh.SortVertexes();
        mesh.SortByZ();
    }
    // The bounds must be read before the next line moves the mesh away.
    opts_->Boundary = mesh.Bounds();
    Slicer.SetMesh(std::move(mesh));
}

void Engine::Start(const std::string& fileType) {
    FileType = fileType;
    if (opts_->SliceFromZero) log::Add(fileType, log::Notice, "Slicing file from zero not from minimum Z height.");
}

void Engine::Done() { log::Add("Engine", log::Debug, "Sliced"); }

std::pair<bool, int> Engine::SliceFile(const std::string& fileType) {
    // Logs the end of slicing on each way out of the function, early returns and exceptions
    // included.
    struct DoneOnReturn {
        Engine* e;
        ~DoneOnReturn() { e->Done(); }
    } done{this};
    Start(fileType);
    Options& o = *opts_;
    // A box without height fails the job here, before the planners divide up its height.
    if (o.Boundary.ZMax <= o.Boundary.ZMin) {
        log::Add(fileType, log::Error, "Boundary not exists.");
        job_->Fail("the plate has nothing to slice: the model is empty or could not be read", ErrorCode::BadInput);
        return {false, 0};
    }
    o.PackMultiCure();
    // A job cancelled before this point stops at the first layer (RenderLayers).
    ProcessMultiThickness();
    // Runs after the explicit thickness list on purpose: a usable list sets AdaptSlicing to 0,
    // which makes this call return at once. In the other order the adaptive plan would be computed
    // and then overwritten.
    AdaptiveSlicing();
    o.UpdateLayerCount();
    auto [layers, ok] = RenderLayers(0);
    WaitWorkers();
    // A layer may fail after the last one was dispatched, when RenderLayers has already reported
    // success, so the job is asked again once the workers are done.
    if (job_->HasFailed()) ok = false;
    return {ok, layers};
}

bool Engine::AntiAliasActive() const {
    return opts_->AntiAlias3D && !opts_->IsMono() && !opts_->Is3bit() && opts_->ExportType != io::ExportZip;
}

std::pair<int, bool> Engine::RenderLayers(int start) {
    Options& o = *opts_;
    log::Add(FileType, log::Notice, o.IsMono() ? "Rendering Layers in mono mode" : "Rendering Layers");
    // Workers from an earlier run hold references into the slots, so they must end before the pool
    // is cleared below.
    for (auto& slot : slots_)
        if (slot->worker.joinable()) slot->worker.join();
    // The throwaway drawer for layer 0 serves only to learn the canvas mode, which decides the
    // bytes per pixel.
    concurrent = std::min(workers::Cores(), ImagesWithinBudget(o, NewLayer(0, std::nullopt)->CanvasMode()));
    // A layer waiting for its successor's image holds its slot: with one slot the successor
    // could never start.
    if (AntiAliasActive()) concurrent = std::max(concurrent, 2);
    slots_.clear();
    for (int s = 0; s < concurrent; ++s) {
        auto slot = std::make_unique<Slot>();
        // A placeholder numbered by slot; PrepareResource puts the real layer's drawer in its
        // place before a worker sees it.
        slot->drawer = NewLayer(s, std::nullopt);
        slots_.push_back(std::move(slot));
    }
    // Planned heights, when there are any, fix the layer count; otherwise it follows from the
    // options' uniform layers.
    const int n = o.DynamicThickness.empty() ? o.CountLayers() : int(o.DynamicThickness.size());
    const int from = std::max(start, 1);
    job_->SetTotal(n);
    job_->SetDetail("layerCount", n);
    job_->SetDetail("thicknesses", o.DynamicThickness);
    // The coordinator learns the layers actually rendered: planning may have changed the count,
    // and layers below the start layer never arrive.
    aa->Reset(std::max(from, int(o.StartLayer)), n);

    std::uint32_t first = 0, last = 0;
    int i = from;
    bool complete = true;
    for (; i <= n; ++i) {
        if (job_->Stopping() || job_->HasFailed()) {
            complete = false;
            break;
        }
        job_->WaitWhilePaused();
        // Skipped layers leave the triangle window untouched; the first rendered layer moves it up
        // from where it stood.
        if (i < int(o.StartLayer)) continue;
        const float z = o.LayerToZ(i);
        // Each search starts from the previous layer's window, so the layers have to be visited
        // from the bottom up.
        std::tie(first, last) = Slicer.AtHeight(z, first, last);
        const int slot = SelectEmptyCanvas();
        PrepareResource(slot, i);
        // The seat is taken here and not in the new thread, so the dispatcher itself blocks while
        // the cores are full and no surplus threads pile up. The worker gives it back at the end
        // of RenderLayer.
        workers::WorkerAdd("Layer");
        {
            std::lock_guard lock(inflightMu_);
            // Counted before the thread starts; otherwise a fast worker could lower the count
            // first, or WaitWorkers could see 0 with a layer still to run.
            ++inflight_;
        }
        slots_[size_t(slot)]->worker =
            std::thread([this, i, z, first, last, slot] { RenderLayer(i, z, first, last, slot); });
    }
    if (complete) return {n, true};
    if (!job_->HasFailed()) log::Add("Slice", log::Error, "slicing canceled");
    // The number of the first layer not dispatched: a stop noticed at layer 7 returns 7, with
    // layers up to 6 possibly still running.
    return {i, false};
}

// Claims a free slot by switching its busy flag from false to true in one atomic step, and returns
// its index. The worker clears the flag when its layer is done.
int Engine::SelectEmptyCanvas() {
    bool logged = false;
    for (;;) {
        for (size_t s = 0; s < slots_.size(); ++s) {
            // Reset for each slot, because a failed exchange writes the slot's current value,
            // true, into it.
            bool expected = false;
            if (slots_[s]->busy.compare_exchange_strong(expected, true)) return int(s);
        }
        if (!logged) {
            log::Print("[Slicer] Waiting for worker");
            logged = true;
        }
        std::unique_lock lock(slotMu_);
        // Workers clear busy without holding slotMu_, so a notification can slip in between the
        // scan and this wait. The timeout limits that loss to about 20 ms before the next scan.
        slotFreed_.wait_for(lock, std::chrono::milliseconds(20));
    }
}

void Engine::PrepareResource(int s, int layer) {
    Slot& slot = *slots_[size_t(s)];
    // The previous worker clears busy before its last steps, so its thread may still be running.
    // It must also be joined because assigning to a joinable std::thread ends the process.
    if (slot.worker.joinable()) slot.worker.join();
    std::optional<io::Image> image;
    if (slot.drawer && slot.drawer->Dest) {
        image = std::move(slot.drawer->Dest);
        // Wipes only the box the last layer may have lit, which costs less than clearing the whole
        // image. The box is stored in the old drawer, so this has to happen before the drawer is
        // replaced.
        LayerDrawer::ClearLit(*image, slot.drawer->LitRowFrom, slot.drawer->LitRowTo, slot.drawer->LitColFrom,
                              slot.drawer->LitColTo);
    }
    slot.drawer = NewLayer(layer, std::move(image));
}

void Engine::RenderLayer(int layer, float z, std::uint32_t first, std::uint32_t last, int s) {
    Slot& slot = *slots_[size_t(s)];
    LayerDrawer& drawer = *slot.drawer;
    // An exception that left the thread function would end the process, so it is turned into a
    // failed layer here. Canvas and write errors arrive as drawer fields instead and are tested
    // after drawing.
    try {
        slice::LayerOutcome outcome;
        Slicer.SliceLayer(drawer, layer, first, last, z, &outcome);
        RecordOpenOutlines(layer, outcome);
        Render(drawer);
        if (drawer.CanvasFailed) LayerFailed(layer, drawer.CanvasError);
        else if (!drawer.WriteError.empty()) LayerFailed(layer, drawer.WriteError);
    } catch (const std::exception& e) {
        log::Add("Render", log::Error, "Cannot render layer", layer, e);
        aa->Skip(layer);
        LayerFailed(layer, e.what());
    }
    slot.busy = false;
    slotFreed_.notify_all();
    // The in-flight count drops last, so when WaitWorkers returns, the seats of this engine's
    // workers are back with the limiter too.
    workers::WorkerRemove("Layer");
    FinishWorker();
}

void Engine::RecordOpenOutlines(int layer, const slice::LayerOutcome& outcome) {
    if (outcome.openOutlines > 0) {
        // Several workers may record layers at the same time, and OpenOutlines may copy the map
        // meanwhile.
        std::lock_guard lock(openMu_);
        openOutlines_[layer] = outcome.openOutlines;
    }
    // A layer whose outlines had to be joined is drawn, but it may not be what the model
    // means: the plate lists it with the reason, as it lists layers that lost outlines.
    if (outcome.leftOpen > 0) {
        // Outlines closed on themselves take precedence in the message; the layer's full open
        // count is kept only in the map. With leftOpen at 2 the text begins "2 outlines met no
        // other and were closed by joining their own ends".
        job_->AddFault(
            layer,
            fmt::format("{} outline{} met no other and {} closed by joining {} own ends (the model has a hole here)",
                        outcome.leftOpen, outcome.leftOpen > 1 ? "s" : "", outcome.leftOpen > 1 ? "were" : "was",
                        outcome.leftOpen > 1 ? "their" : "its"));
    } else if (outcome.openOutlines > 0) {
        job_->AddFault(layer, fmt::format("{} open outline{} closed by joining {} ends (the model has a hole here)",
                                          outcome.openOutlines, outcome.openOutlines > 1 ? "s" : "",
                                          outcome.openOutlines > 1 ? "their" : "its"));
    }
}

// The fault names the layer, while the failure makes RenderLayers stop before its next one. Layers
// already dispatched run to their end.
void Engine::LayerFailed(int layer, const std::string& why) {
    job_->AddFault(layer, why);
    job_->Fail(fmt::format("layer {} cannot be drawn: {}", layer, why));
}

void Engine::FinishWorker() {
    std::lock_guard lock(inflightMu_);
    // Done under the mutex that WaitWorkers tests the count with, so the notice cannot fall
    // between its test and its sleep.
    if (--inflight_ == 0) inflightDone_.notify_all();
}

void Engine::WaitWorkers() {
    std::unique_lock lock(inflightMu_);
    inflightDone_.wait(lock, [&] { return inflight_ == 0; });
}

// Plans in the same order as SliceFile, then walks all heights once from the bottom up. Keeping
// each window frees RenderKept from that order, since the search itself depends on the layer
// before.
int Engine::PlanLayers() {
    Options& o = *opts_;
    o.PackMultiCure();
    ProcessMultiThickness();
    AdaptiveSlicing();
    o.UpdateLayerCount();
    const int n = o.DynamicThickness.empty() ? o.CountLayers() : int(o.DynamicThickness.size());
    aa->Reset(1, n);
    windows_.assign(std::size_t(std::max(n, 0)), {0, 0});
    std::uint32_t first = 0, last = 0;
    for (int i = 1; i <= n; ++i) {
        std::tie(first, last) = Slicer.AtHeight(o.LayerToZ(i), first, last);
        // Layer numbers start at 1 and the vector at 0: layer 1 is stored at index 0.
        windows_[std::size_t(i - 1)] = {first, last};
    }
    return n;
}

Engine::KeptCanvas Engine::RenderKept(int layer, std::optional<KeptCanvas> reuse) {
    // The test for layers below 1 comes first, so a negative number is never converted to a huge
    // unsigned one.
    if (layer < 1 || std::size_t(layer) > windows_.size()) Fail("layer {} is not planned", layer);
    const auto [first, last] = windows_[std::size_t(layer - 1)];
    std::optional<io::Image> image;
    std::vector<std::uint64_t> stretches;
    if (reuse) {
        // The list of stretches is the finer record of what was lit; without one, the whole lit
        // box is cleared. Skipping both would leave the previous layer's pixels in this one.
        if (!reuse->stretches.empty()) LayerDrawer::ClearStretches(reuse->image, reuse->stretches);
        else LayerDrawer::ClearLit(reuse->image, reuse->litFrom, reuse->litTo, reuse->colFrom, reuse->colTo);
        image = std::move(reuse->image);
        stretches = std::move(reuse->stretches);
    }
    LayerDrawer drawer(opts_, layer, "", std::move(image));
    drawer.KeepImage = true;
    drawer.MarkStretches = true;
    drawer.Stretches = std::move(stretches);
    slice::LayerOutcome outcome;
    Slicer.SliceLayer(drawer, layer, first, last, opts_->LayerToZ(layer), &outcome);
    RecordOpenOutlines(layer, outcome);
    // No coordinator is passed, so the layer does not wait for a neighbour's image and can be
    // drawn in any order.
    drawer.Render(nullptr);
    if (drawer.CanvasFailed) {
        LayerFailed(layer, drawer.CanvasError);
        Fail("layer {}: the canvas could not be prepared: {}", layer, drawer.CanvasError);
    }
    job_->Raise(layer);
    // A layer left out as empty is blank.
    if (!drawer.Dest)
        return {raster::DisplayDriverImg(drawer.CanvasMode(), 0, 0, int(opts_->PWidth), int(opts_->PHeight)), 0, 0, 0,
                0};
    return {std::move(*drawer.Dest), drawer.LitRowFrom, drawer.LitRowTo,
            drawer.LitColFrom,       drawer.LitColTo,   std::move(drawer.Stretches)};
}

// The path is built from folder, number and suffix: "out", 12 and ".png" give "out/12.png".
std::unique_ptr<LayerDrawer> Engine::NewLayer(int layer, std::optional<io::Image> image) {
    return std::make_unique<LayerDrawer>(opts_, layer, fmt::format("{}/{}{}", opts_->OutputPath, layer, opts_->Suffix),
                                         std::move(image));
}

void Engine::Render(LayerDrawer& drawer) {
    drawer.Render(aa.get());
    job_->Raise(drawer.LayerID);
}

void Engine::Rasterize(LayerDrawer& drawer) {
    drawer.Rasterize(aa.get());
    // Reports a canvas failure itself, unlike Render, whose caller RenderLayer makes that check.
    if (drawer.CanvasFailed) LayerFailed(drawer.LayerID, drawer.CanvasError);
    job_->Raise(drawer.LayerID);
}

std::vector<poly::Polygon> Engine::Layer(int layer, float z) {
    LayerDrawer drawer(opts_, layer, "", std::nullopt);
    // There is no earlier window to continue from, so the search starts at 0, 0 and may go either
    // way.
    auto [first, last] = Slicer.AtHeightBiDir(z, 0, 0);
    Slicer.SliceLayer(drawer, layer, first, last, z);
    return std::move(drawer.Vec.Polygons);
}

std::pair<float, float> Engine::MultiPassLoad(int layer) { return {opts_->LayerToZ(layer), opts_->Boundary.ZMax}; }

void Engine::ProcessMultiThickness() {
    Options& o = *opts_;
    if (o.MultiThickness.empty()) return;
    auto heights = slicer::ProcessMultiThickness(o.MultiThickness, o.Boundary.ZMin, o.Boundary.ZMax);
    // A list without one usable entry changes nothing, and adaptive slicing stays as it was set.
    if (heights.empty()) return;
    o.DynamicThickness = std::move(heights);
    o.AdaptSlicing = 0;
}

void Engine::AdaptiveSlicing() {
    Options& o = *opts_;
    if (o.AdaptSlicing == 0) return;
    // Cleared first, so that when the plan turns out not to be enough, the job falls back to
    // uniform layers instead of heights from an earlier run.
    o.DynamicThickness.clear();
    log::Add(FileType, log::Notice, "Adaptive slicing started");
    AdaptiveSettings s;
    s.Min = int(o.AdaptSlicingMin);
    s.Max = int(o.AdaptSlicingMax);
    s.Base = o.SliceFromZero ? 0.0f : o.Boundary.ZMin;
    s.ZMax = o.Boundary.ZMax;
    s.Thickness = o.ThicknessUM;
    s.SupportLayerNumber = int(o.SupportLayerNumber);
    std::uint32_t first = 0, last = 0;
    std::vector<std::uint32_t> previous;
    // Scores the change between the triangles cut at this height and those of the call before. The
    // window and the previous selection carry over between calls, so the planner must ask for
    // rising heights; the first call compares with an empty selection.
    auto rate = [&](float h, float f) {
        std::tie(first, last) = Slicer.AtHeight(h, first, last);
        std::vector<std::uint32_t> current = Slicer.SelectTris(h, first, last);
        float score = Slicer.CompareTrisDetails((s.ZMax - s.Base) / f, f, previous, current);
        previous = std::move(current);
        return score;
    };
    AdaptivePlan plan = PlanAdaptive(s, rate);
    if (!plan.Enough) {
        log::Add(FileType, log::Notice, "Thickness is not enough for adaptive slicing");
        return;
    }
    o.DynamicThickness = std::move(plan.Heights);
    log::Add(FileType, log::Notice, "Adaptive slicing statistics:", plan.A + plan.W, "+", plan.U, "+", plan.V, " ",
             plan.M, "/", o.DynamicThickness.size());
    if (!o.AdaptExport.empty()) {
        try {
            // A failed save is only logged: the heights are already in the options and slicing
            // goes on with them.
            settings::Save(o.AdaptExport + "/dynamicthickness.json", DynThck{o.DynamicThickness});
        } catch (const std::exception& e) {
            log::Add(FileType, log::Error, "Cannot save dynamic thickness", e);
        }
    }
}

}  // namespace stiltwork::slicer
