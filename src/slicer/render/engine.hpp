#pragma once
// The render engine renders every layer of one mesh into layer images: it plans the layer
// heights, walks the layers bottom-up with a window of candidate triangles, and hands each layer
// to a worker that slices and draws it. A fixed pool of slots recycles the layer image buffers,
// and the process-wide limiter bounds the workers of every job together. Control (cancel,
// pause), progress (layers drawn) and the outcome (faulty layers, the first error) go through
// the job object the engine is made for.
#include "core/job.hpp"
#include "slicer/draw/layer_drawer.hpp"
#include "slicer/effects/anti_alias.hpp"
#include "slicer/options.hpp"
#include "slicer/slice/slicer.hpp"

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace stiltwork::slicer {

// The layer images a job keeps in flight at once are bounded by memory, not only by the cores:
// at 16K one grey layer is 94 MB, and one per core would take gigabytes for no gain in speed
// once the cores are busy. How many images of the options' screen fit the budget (at least 1).
inline constexpr std::size_t kLayerImageBudgetBytes = std::size_t(512) << 20;
int ImagesWithinBudget(const Options& options, int canvasMode);

// The content of dynamicthickness.json.
struct DynThck {
    std::vector<float> DynamicThickness;
};
void to_json(nlohmann::json& j, const DynThck& v);
void to_json(nlohmann::ordered_json& j, const DynThck& v);

class Engine {
  public:
    // The layers whose outlines the cut could not close, with their count of open outlines.
    std::map<int, int> OpenOutlines() const {
        std::lock_guard lock(openMu_);
        return openOutlines_;
    }
    std::unique_ptr<aa::AntiAlias> aa;
    std::string FileType;  // log module of the job's messages
    int concurrent = 0;    // pool size
    slice::Slicer Slicer;

    // Makes the engine for a job: zip package when layers go into one, an empty mesh, a fresh
    // area record and the anti-aliasing coordinator. Without a job, the engine makes its own
    // (unregistered) one under the options' UUID.
    static std::unique_ptr<Engine> New(std::shared_ptr<Options> options, std::shared_ptr<jobs::Job> job = nullptr);
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    const std::shared_ptr<Options>& Opts() const { return opts_; }
    jobs::Job& Job() const { return *job_; }
    // The mesh to render; the options' box follows it.
    void SetMesh(geometry::Mesh mesh);

    void Start(const std::string& fileType);
    // Renders the whole mesh. Returns once every dispatched layer has finished; false when the
    // job was cancelled, the box is missing, or a layer could not be drawn (the job then holds
    // the error).
    std::pair<bool, int> SliceFile(const std::string& fileType);
    void Done();

    // Dispatches layers from max(start, 1) on; returns (layers, ok) without waiting for the
    // last workers.
    std::pair<int, bool> RenderLayers(int start);
    // Waits for every worker this engine dispatched.
    void WaitWorkers();

    // Rendering layers one at a time, in any order and from any thread, into images kept in
    // memory (a print file is written from them directly). PlanLayers runs the layer-height
    // planners and fixes the triangle window of every layer as the dispatcher would; it returns
    // the layer count. RenderKept then slices and draws layer i (from 1) into the image handed
    // back (or a new one), runs the effects and records the layer's statistics and faults, and
    // returns the image; it throws when the canvas cannot be made. Layers are independent here,
    // so jobs with between-layer ramps cannot render this way.
    int PlanLayers();
    // A layer image kept in memory, and the box its layer may have lit: handed back to
    // RenderKept, the image takes another layer after only that box is cleared.
    struct KeptCanvas {
        io::Image image;
        int litFrom = 0, litTo = 0;  // rows
        int colFrom = 0, colTo = 0;  // columns of a grey canvas
        // The stretches a grey canvas's painter wrote to (LayerDrawer::Stretches); empty on
        // other canvases. Nothing outside them is lit.
        std::vector<std::uint64_t> stretches;
    };
    KeptCanvas RenderKept(int layer, std::optional<KeptCanvas> reuse = std::nullopt);

    std::unique_ptr<LayerDrawer> NewLayer(int layer, std::optional<io::Image> image);
    // The drawer's Render with the coordinator, then progress.
    void Render(LayerDrawer& drawer);
    void Rasterize(LayerDrawer& drawer);
    // Slices one layer at z without the window and returns its pixel polygons.
    std::vector<poly::Polygon> Layer(int layer, float z);
    // The layer's cutting height and the box's top.
    std::pair<float, float> MultiPassLoad(int layer);

    void ProcessMultiThickness();
    void AdaptiveSlicing();

  private:
    explicit Engine(std::shared_ptr<Options> options);

    struct Slot {
        std::atomic<bool> busy{false};
        std::unique_ptr<LayerDrawer> drawer;
        std::thread worker;
    };

    int SelectEmptyCanvas();
    void PrepareResource(int slot, int layer);
    void RenderLayer(int layer, float z, std::uint32_t first, std::uint32_t last, int slot);
    void FinishWorker();
    bool AntiAliasActive() const;
    // A layer that could not be drawn fails the job: no more layers are dispatched.
    void LayerFailed(int layer, const std::string& why);
    // Lists a layer whose outlines were open as faulty, with what became of them.
    void RecordOpenOutlines(int layer, const slice::LayerOutcome& outcome);
    std::map<int, int> openOutlines_;  // layer -> outlines the cut could not close
    mutable std::mutex openMu_;

    std::shared_ptr<Options> opts_;
    std::shared_ptr<jobs::Job> job_;
    std::vector<std::unique_ptr<Slot>> slots_;
    std::mutex slotMu_;
    std::condition_variable slotFreed_;
    std::mutex inflightMu_;
    std::condition_variable inflightDone_;
    int inflight_ = 0;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> windows_;  // by layer - 1, from PlanLayers
};

}  // namespace stiltwork::slicer
