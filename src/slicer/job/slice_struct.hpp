#pragma once
// A slice job: one mesh and its options become a plate directory of layer images, the plate
// record, per-layer statistics and a 3D preview. The job runs the render engine inside the
// process-wide worker limit and waits for every worker before it writes the record, so a plate
// record never describes layers that are still being drawn. Control, progress and outcome are
// the job object's (core/job.hpp).
#include "core/job.hpp"
#include "geometry/mesh.hpp"
#include "plate/plate_struct.hpp"
#include "slicer/options.hpp"
#include "slicer/render/engine.hpp"

#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <utility>

namespace stiltwork::slicer::job {

// What a job asks of its renderer; Renderer is the render engine's.
class Renderer {
  public:
    explicit Renderer(std::unique_ptr<Engine> engine);
    const std::string& FilePath() const { return engine_->Opts()->FilePath(); }
    bool IsKilled() const { return engine_->Job().Stopping(); }
    void Kill() { engine_->Job().Kill(); }
    void Pause() { engine_->Job().Pause(); }
    void Resume() { engine_->Job().Resume(); }
    // Renders every layer; the layer count follows what the engine planned.
    std::pair<bool, int> SliceRender(const std::string& type);
    Engine& Engine_() { return *engine_; }

  private:
    std::unique_ptr<Engine> engine_;
};

class SliceStruct {
  public:
    // Slices the mesh with the options into the options' output directory: (ok, layers).
    // Failures are logged and recorded in the job (its first error), never thrown; a failed
    // render marks the options Corrupted. Without a job, the slice makes its own.
    std::pair<bool, int> Slice(geometry::Mesh mesh, std::shared_ptr<Options> options,
                               std::shared_ptr<jobs::Job> job = nullptr);
    // The job's current layer count, read under its lock.
    int LayerCounter() const;

  private:
    std::pair<bool, int> Run(std::shared_ptr<const geometry::Tris> tris);

    std::unique_ptr<Renderer> slicer_;
    std::shared_ptr<Options> options_;
    int* layerCount_ = nullptr;
    mutable std::shared_mutex lock_;
};

// The number of workers that fit in memory: min(CPU count, (free − mesh − 200) / (image + 1))
// in MB, at least 1; the CPU count when free memory cannot be read.
int UsableCores(std::uint64_t meshBytes, int width, int height);

// Slices into the options' output directory and writes the plate record beside the layers
// ("plate" + Suffix + ".json") and info.json. A failed slice still writes the record, marked
// Corrupted and not Processed, then throws "source file does not get processed" (Canceled when the
// job was cancelled).
plate::PlateStruct SliceMultiMesh(SliceStruct& job, geometry::Mesh mesh, std::shared_ptr<Options> options,
                                  const plate::PlateStruct& plate, std::shared_ptr<jobs::Job> control = nullptr);
plate::PlateStruct RemoteSliceMesh(SliceStruct& job, geometry::Mesh mesh, std::shared_ptr<Options> options,
                                   std::shared_ptr<jobs::Job> control = nullptr);

// The layer check of the finished layer images (islands, islands in mid-air, lit area) and the
// open outlines of the cut, into the options' per-layer statistics; a plate whose images the
// check could not read keeps none (its viewer checks the layers itself).
void CheckLayers(Options& o, const std::map<int, int>& openOutlines);

// Writes info.json (per-layer statistics) and sets the plate's TotalSolidArea from them.
void SaveFillAreas(plate::PlateStruct& plate, const std::string& dir, double thicknessMicron);

}  // namespace stiltwork::slicer::job
