#include "export/direct_print.hpp"

#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <vector>

#include "core/error.hpp"
#include "core/log.hpp"
#include "export/exporter.hpp"
#include "io/image/layer_files.hpp"
#include "preview/render.hpp"
#include "printfile/png.hpp"
#include "printfile/registry.hpp"
#include "printfile/uvj/uvj_format.hpp"
#include "slicer/effects/distortion.hpp"
#include "slicer/raster/painters.hpp"
#include "slicer/render/engine.hpp"

namespace stiltwork::exporter {

namespace fs = std::filesystem;

namespace {

// Gray value of the RGBA canvas's pixels as the print-file library reads a colour layer PNG.
void GrayFromRGBA(const io::Image& image, printfile::GrayImage& gray) {
    gray.width = image.Width();
    gray.height = image.Height();
    gray.pixels.resize(std::size_t(gray.width) * std::size_t(gray.height));
    for (int y = 0; y < gray.height; ++y) {
        const std::uint8_t* p = image.Pix.data() + image.Offset(image.Bounds.X0, image.Bounds.Y0 + y);
        std::uint8_t* q = gray.pixels.data() + std::size_t(y) * std::size_t(gray.width);
        for (int x = 0; x < gray.width; ++x, p += 4) q[x] = printfile::GrayOf(p[0], p[1], p[2]);
    }
}

// The painter's marks travel to the encoders as the image's stretches: one layout.
static_assert(printfile::GrayImage::kStretch == slicer::raster::GrayLayerPainter::kStretch);
static_assert(printfile::GrayImage::StretchWords(4096) == slicer::raster::GrayLayerPainter::StretchWords(4096) &&
              printfile::GrayImage::StretchWords(11520) == slicer::raster::GrayLayerPainter::StretchWords(11520));

// The layer images of one print, drawn on the writer's workers and reused by them: a layer is
// drawn into a canvas a finished layer handed back, cleared only on the rows that layer lit,
// so no layer maps, zeroes and unmaps a picture of its own (at 12K that was a third of the CPU).
// A grey canvas goes to the writer as it is; the pixels come back with the image.
class CanvasPool {
  public:
    explicit CanvasPool(slicer::Engine& engine) : engine_(engine) {}

    printfile::GrayImage Take(int index) {
        std::optional<slicer::Engine::KeptCanvas> reuse;
        printfile::GrayImage gray;
        {
            std::lock_guard lock(mu_);
            if (!free_.empty()) {
                reuse = std::move(free_.back());
                free_.pop_back();
            }
            if (!spare_.empty()) {
                gray = std::move(spare_.back());
                spare_.pop_back();
            }
        }
        slicer::Engine::KeptCanvas canvas = engine_.RenderKept(index + 1, std::move(reuse));
        io::Image& image = canvas.image;
        if (image.Model == io::ColorModel::Gray && image.Stride == image.Width()) {
            // The pixels travel to the writer; the rest of the canvas waits for them here.
            if (!gray.pixels.empty()) Give(std::move(gray));
            gray.width = image.Width();
            gray.height = image.Height();
            gray.pixels = std::move(image.Pix);
            gray.lit = printfile::PixelBox{canvas.colFrom, canvas.litFrom, canvas.colTo, canvas.litTo};
            gray.litStretches = std::move(canvas.stretches);
            std::lock_guard lock(mu_);
            lent_.emplace(gray.pixels.data(), std::move(canvas));
            return gray;
        }
        if (image.Model != io::ColorModel::RGBA) Fail("layer canvas of an unexpected kind");
        GrayFromRGBA(image, gray);
        gray.lit.reset();
        std::lock_guard lock(mu_);
        free_.push_back(std::move(canvas));
        return gray;
    }

    void Give(printfile::GrayImage&& gray) {
        std::lock_guard lock(mu_);
        auto it = lent_.find(gray.pixels.data());
        if (it == lent_.end()) {
            spare_.push_back(std::move(gray));
            return;
        }
        it->second.image.Pix = std::move(gray.pixels);
        it->second.stretches = std::move(gray.litStretches);
        free_.push_back(std::move(it->second));
        lent_.erase(it);
    }

  private:
    slicer::Engine& engine_;
    std::mutex mu_;
    std::vector<slicer::Engine::KeptCanvas> free_;                    // ready for the next layer
    std::map<const std::uint8_t*, slicer::Engine::KeptCanvas> lent_;  // pixels with a writer
    std::vector<printfile::GrayImage> spare_;                         // grey buffers of RGBA layers
};

}  // namespace

bool CanPrintDirectly(const slicer::Options& o) {
    // Counts of 0 and 1 both pass as a single copy, and StartLayer 0 and 1 both pass as the first
    // layer.
    return !o.AntiAlias3D && o.MC.Count < 2 && !o.ElephantMidExposure && o.SkipEmpty == 0 &&
           o.ExportType == io::ExportPNG && o.NetworkSave.empty() && o.StartLayer <= 1;
}

int SliceToPrintFile(geometry::Mesh mesh, std::shared_ptr<slicer::Options> options, const plate::Configuration& machine,
                     const plate::profile::Struct& profile, const std::string& output) {
    std::unique_ptr<slicer::Engine> engine = slicer::Engine::New(options);
    engine->SetMesh(std::move(mesh));
    slicer::Options& o = *options;
    try {
        o.Verify();
    } catch (const std::exception& e) {
        log::Add("Slicer", log::Warning, "Settings are not correct", e);
    }
    o.Barrel = slicer::distortion::Table::Calc(o.PWidth, o.PHeight, o.BarrelX, o.BarrelY, o.BarrelFactor);
    std::tie(o.XOffset, o.YOffset) = geometry::OffsetOnScreen(o.Boundary, o.AutoCenter, o.XPixelSize, o.YPixelSize,
                                                              o.PHeight, o.PWidth, o.ImageRotate);
    if (o.Boundary.ZMax <= o.Boundary.ZMin) Fail("the model has no height to slice");
    engine->Start("");
    const int layers = engine->PlanLayers();

    // The previews are the plate's 3D picture, as the plate directory would hand it over. It is
    // drawn on a thread of its own while the layers are, and a writer that asks for the previews
    // first waits for it there (the mesh is only read, and outlives the print).
    const fs::path picture = fs::path(o.OutputPath) / ("3d" + o.Suffix + ".png");
    auto draw = [&engine, &o, picture] {
        preview::Render(engine->Slicer.Mesh(), o.Boundary, o.PreviewWidth, o.PreviewHeight, picture.string(),
                        o.PreviewColor, 0, {}, nullptr, preview::kPlateScale);
        return PlatePreviews(picture);
    };
    std::shared_future<std::map<printfile::PreviewType, printfile::RgbaImage>> previews;
    try {
        previews = std::async(std::launch::async, draw).share();
    } catch (const std::system_error&) {
        // No thread to be had: drawn when first asked for.
        previews = std::async(std::launch::deferred, draw).share();
    }

    plate::PlateStruct plate;
    slicer::PlateUpdateFromOptions(o, plate);
    auto config = PrintDescription({plate, o, machine, profile});
    CanvasPool canvases(*engine);
    auto print = printfile::uvj::PrintWithLatePreviews(
        std::move(config), printfile::uvj::PreviewSource([previews] { return previews.get(); }),
        [&canvases](int index) { return canvases.Take(index); },
        [&canvases](printfile::GrayImage&& image) { canvases.Give(std::move(image)); });

    const fs::path target = fs::absolute(output);
    std::string partialName = target.stem().string();
    partialName.insert(0, 1, '.');
    partialName += "-partial";
    partialName += target.extension().string();
    const fs::path partial = target.parent_path() / partialName;
    try {
        printfile::NewFormat(partial.string(), {}).SetPrintable(*print);
        fs::rename(partial, target);
    } catch (...) {
        std::error_code ec;
        fs::remove(partial, ec);
        previews.wait();
        engine->Done();
        throw;
    }
    previews.wait();
    engine->Done();
    return layers;
}

}  // namespace stiltwork::exporter
