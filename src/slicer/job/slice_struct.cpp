#include "slicer/job/slice_struct.hpp"

#include "core/error.hpp"
#include "core/log.hpp"
#include "core/settings.hpp"
#include "core/worker_limit.hpp"
#include "io/image/layer_files.hpp"
#include "io/storage.hpp"
#include "plate/plate_directories.hpp"
#include "preview/render.hpp"
#include "slicer/effects/distortion.hpp"
#include "slicer/job/layer_scan.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>

namespace stiltwork::slicer::job {

namespace {

// Free memory in MB from the kernel; negative when it cannot be read.
long FreeMemoryMB() {
    std::ifstream in("/proc/meminfo");
    std::string key;
    long value = 0;
    std::string unit;
    while (in >> key >> value >> unit)
        if (key == "MemAvailable:") return value / 1024;
    return -1;
}

std::string Upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    return s;
}

// Renders 3d.png and its height map while the layers are drawn, on the seats the caller took
// (given back at the end); the job joins the thread before it writes the plate record.
std::thread Generate3DPreview(std::shared_ptr<Options> o, std::shared_ptr<const geometry::Tris> tris, int seats) {
    return std::thread([o, tris, seats] {
        log::Add("3D Preview", log::Notice, "Generating plate 3D preview");
        const std::string path = o->OutputPath + "/3d" + o->Suffix + ".png";
        try {
            if (preview::RenderWithTimeout(30, tris, o->Boundary, o->PreviewWidth, o->PreviewHeight, path,
                                           o->PreviewColor, 0, o->RemoteSink(), preview::kPlateScale)) {
                log::Add("3D Preview", log::Notice, "3D preview has been generated");
                if (o->ExportType == io::ExportZip && o->DFile) {
                    try {
                        o->DFile->AddFile("3d.png", path);
                    } catch (const std::exception& e) {
                        log::Add("3D Preview", log::Warning, "Cannot add 3D preview", e);
                    }
                }
            } else {
                log::Add("3D Preview", log::Warning, "Timeout on 3D preview generator");
            }
        } catch (const std::exception& e) {
            log::Add("3D Preview", log::Warning, "Timeout on 3D preview generator", e);
        }
        workers::Release(seats);
    });
}

}  // namespace

int UsableCores(std::uint64_t meshBytes, int width, int height) {
    const int cpus = std::max(1, int(std::thread::hardware_concurrency()));
    const long free = FreeMemoryMB();
    if (free < 0) return cpus;
    const long mesh = long(meshBytes >> 20);
    // Never below 0, so the divisor below is never 0 whatever sizes reach this point.
    const long image = std::max(0L, long(std::int64_t(width) * height * 4 >> 20));
    const long fit = (free - mesh - 200) / (image + 1);
    return int(std::clamp<long>(fit, 1, cpus));
}

std::pair<bool, int> Renderer::SliceRender(const std::string& type) {
    auto result = engine_->SliceFile(type);
    engine_->Opts()->UpdateLayerCount();
    return result;
}

Renderer::Renderer(std::unique_ptr<Engine> engine) : engine_(std::move(engine)) {}

int SliceStruct::LayerCounter() const {
    std::shared_lock g(lock_);
    return layerCount_ ? *layerCount_ : 0;
}

std::pair<bool, int> SliceStruct::Slice(geometry::Mesh mesh, std::shared_ptr<Options> options,
                                        std::shared_ptr<jobs::Job> job) {
    if (!job) job = std::make_shared<jobs::Job>(options->UUID, "slice");
    try {
        std::unique_ptr<Engine> engine;
        try {
            engine = Engine::New(options, job);
        } catch (const std::exception& e) {
            log::Add("Slicer", log::Error, "Cannot process file", e);
            job->Fail(fmt::format("cannot process file: {}", e.what()), CodeOf(e));
            return {false, 0};
        }
        engine->SetMesh(std::move(mesh));
        // The preview draws the engine's own mesh: a copy would double the mesh's memory.
        std::shared_ptr<const geometry::Tris> tris = engine->Slicer.SharedMesh();
        {
            std::unique_lock g(lock_);
            options_ = options;
            slicer_ = std::make_unique<Renderer>(std::move(engine));
            layerCount_ = &options->LayerCount;
        }
        try {
            options->Verify();
        } catch (const std::exception& e) {
            if (options->ExportType != io::ExportZip) log::Add("Slicer", log::Warning, "Settings are not correct", e);
        }
        return Run(std::move(tris));
    } catch (const std::exception& e) {
        log::Add("Slicer", log::Error, "Slicing locally is unsuccessful.", e);
        job->FailWith(e);
        return {false, 0};
    }
}

std::pair<bool, int> SliceStruct::Run(std::shared_ptr<const geometry::Tris> tris) {
    Options& o = *options_;
    workers::SetCores(UsableCores(tris->SizeByte(), o.PWidth, o.PHeight));

    // The preview draws on one thread: it takes one seat, and the layers use the other cores
    // meanwhile instead of waiting for it. Taken through the limiter's queue, so no job holds a
    // seat while waiting for another.
    const int seats = workers::Acquire(1);
    std::thread preview = Generate3DPreview(options_, tris, seats);

    // The layers are checked as they are written, so the check is done when the last one is.
    if (o.ExportType == io::ExportPNG && o.StartLayer <= 1 && o.NetworkSave.empty())
        o.LayerCheck = std::make_shared<LayerChecker>(o.XPixelSize * o.YPixelSize);
    if (o.ExportType != io::ExportZip)
        o.Barrel = distortion::Table::Calc(o.PWidth, o.PHeight, o.BarrelX, o.BarrelY, o.BarrelFactor);
    std::tie(o.XOffset, o.YOffset) = geometry::OffsetOnScreen(o.Boundary, o.AutoCenter, o.XPixelSize, o.YPixelSize,
                                                              o.PHeight, o.PWidth, o.ImageRotate);

    std::pair<bool, int> result{false, 0};
    try {
        result = slicer_->SliceRender(Upper(o.Type));
    } catch (...) {
        preview.join();
        throw;
    }
    auto [ok, layers] = result;
    // The layer workers have ended with SliceRender; the preview is this job's last worker.
    preview.join();
    jobs::Job& job = slicer_->Engine_().Job();
    {
        std::unique_lock g(lock_);
        o.LayerCount = std::max(layers, o.LayerCount);
    }
    // The outcome's copy for options.json and the plate record.
    for (const auto& f : job.Faults()) {
        // One layer can be faulty for more than one reason; it is listed once.
        if (o.FaultyLayers.empty() || o.FaultyLayers.back() != f.Item) o.FaultyLayers.push_back(f.Item);
        o.LayerFaults.push_back({f.Item, f.Reason});
    }
    o.IsFaulty = !o.FaultyLayers.empty();
    if (!ok) {
        o.Corrupted = true;
        if (!job.HasFailed() && !job.Stopping()) job.Fail("rendering stopped before the last layer");
    }
    if (job.Stopping()) o.Area.SetKill(true);
    if (ok && !job.Stopping() && o.ExportType != io::ExportZip) CheckLayers(o, slicer_->Engine_().OpenOutlines());
    if (o.ExportType == io::ExportZip && o.DFile) {
        try {
            nlohmann::json doc = o;
            o.DFile->AddJSON("options.json", doc);
        } catch (const std::exception& e) {
            log::Add("Slicer", log::Error, "Encoding error on l-slicer", e);
        }
    }
    return {ok, LayerCounter()};
}

void CheckLayers(Options& o, const std::map<int, int>& openOutlines) {
    const int layers = o.LayerCount;
    if (layers <= 0 || !o.LayerCheck) return;
    auto result = o.LayerCheck->Result(layers);
    if (!result) {
        // Layers this check could not read (pictures packed for a display controller, a late
        // start layer, layers left out) are checked by the viewer instead.
        log::Add("Slicer", log::Notice, "Layer check incomplete: the viewer checks the layers");
        return;
    }
    const std::vector<LayerScan>& scans = *result;
    // The workers have ended: the list is this thread's alone now.
    auto& list = o.Area.Layers;
    if (list.size() < std::size_t(layers)) list.resize(std::size_t(layers));
    for (int n = 1; n <= layers; ++n) {
        LayerInfo& info = list[std::size_t(n - 1)];
        const LayerScan& s = scans[std::size_t(n - 1)];
        info.Checked = true;
        info.LitArea = float(s.LitArea);
        info.Islands = s.Islands;
        info.LargestIsland = float(s.LargestIsland);
        info.SmallestIsland = float(s.SmallestIsland);
        info.Unsupported = s.Unsupported;
        info.Starts.clear();
        for (const IslandPlace& p : s.Starts) {
            auto [x, y] = o.PixToPlate(p.X, p.Y);
            info.Starts.push_back({p.X, p.Y, x, y, p.MinX, p.MinY, p.MaxX, p.MaxY, float(p.Area)});
        }
        auto open = openOutlines.find(n);
        info.OpenOutlines = open == openOutlines.end() ? 0 : open->second;
    }
    log::Add("Slicer", log::Notice, "Layers checked", layers);
}

void SaveFillAreas(plate::PlateStruct& plate, const std::string& dir, double thicknessMicron) {
    double sum = 0;
    for (const auto& l : plate.FillAreas) sum += l.TotalSolidArea;
    plate.TotalSolidArea = float(thicknessMicron * sum / 1000000);
    settings::SaveOrFail(dir + "/info.json", plate.FillAreas);
}

plate::PlateStruct SliceMultiMesh(SliceStruct& job, geometry::Mesh mesh, std::shared_ptr<Options> options,
                                  const plate::PlateStruct& given, std::shared_ptr<jobs::Job> control) {
    if (!control) control = std::make_shared<jobs::Job>(options->UUID, "slice");
    plate::PlateStruct plate = given;
    plate.CustomDir = options->OutputPath;
    plate.MultiMaterial = options->MultiMaterial;
    const std::string record = options->OutputPath + "/plate" + options->Suffix + ".json";
    auto [ok, layers] = job.Slice(std::move(mesh), options, control);
    // A failed or cancelled plate is not offered to anybody: its folder keeps only the record
    // that says it failed (the job's outcome keeps the reason).
    auto failed = [&](const std::string& why) {
        options->Corrupted = true;
        plate.Corrupted = true;
        plate.Processed = false;
        plate.LayersCount = layers;
        settings::Save(record, plate);
        plate::DiscardDirectory(options->OutputPath);
        // A cancelled job ends cancelled, not as a plate that could not be made.
        if (control->Stopping()) throw Canceled();
        if (why.empty()) Fail("source file does not get processed");
        Fail("source file does not get processed: {}", why);
    };
    if (!ok || options->Corrupted) failed(control->Read().Error);
    PlateUpdateFromOptions(*options, plate);
    try {
        if (options->ExportType != io::ExportZip) {
            if (!options->OverhangLayers.empty()) {
                log::Add("Slicer", log::Error, "Plate has hanging areas on layers:",
                         fmt::format("{}", fmt::join(options->OverhangLayers, ", ")));
            }
            SaveFillAreas(plate, options->OutputPath, options->ThicknessUM);
        }
        settings::SaveOrFail(record, plate);
    } catch (const std::exception& e) {
        // Without its records the folder is no plate: a download or a conversion would fail
        // later with a confusing message.
        control->FailWith(e);
        failed(e.what());
    }
    if (options->ExportType == io::ExportZip && options->DFile) {
        options->DFile->AddFile("3d.png.meta", options->OutputPath + "/3d.png.meta");
        options->DFile->AddFile("3d.png", options->OutputPath + "/3d.png");
        try {
            options->DFile->Close();
        } catch (const std::exception& e) {
            log::Add("Slicer", log::Error, "Compression error on LSLICER", e);
        }
    }
    plate::FinishDirectory(options->OutputPath);
    return plate;
}

plate::PlateStruct RemoteSliceMesh(SliceStruct& job, geometry::Mesh mesh, std::shared_ptr<Options> options,
                                   std::shared_ptr<jobs::Job> control) {
    plate::PlateStruct plate;
    plate.CustomDir = options->OutputPath;
    plate.MultiMaterial = options->MultiMaterial;
    return SliceMultiMesh(job, std::move(mesh), std::move(options), plate, std::move(control));
}

}  // namespace stiltwork::slicer::job
