#pragma once
// The layer drawer turns the loops of one layer into that layer's output: it keeps every loop as
// a pixel polygon while the layer is sliced, then sorts, rotates, mirrors and offsets them,
// paints them into the layer canvas, runs the image effects, writes the image (and the
// multi-cure and mid-exposure images) and records the layer's area statistics.
//
// One drawer per layer being rendered; the render engine makes it, drives it and takes its image
// buffer back for the next layer of the same slot.
#include "io/image/image.hpp"
#include "slicer/draw/polygon.hpp"
#include "slicer/options.hpp"

#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace stiltwork::slicer {

namespace aa {
class AntiAlias;
}
namespace raster {
class GraphicContext;
}

// The layer's outlines and their statistics (areas in px²).
struct Vector {
    int AreaCount = 0;  // solid polygons of at least 0.01 px²
    float PxToML = 0;   // area of one pixel in mm²
    float TotalSolidArea = 0;
    float SmallestArea = 0;
    float LargestArea = 0;
    std::vector<poly::Polygon> Polygons;
    float MinX = std::numeric_limits<float>::max();
    float MinY = std::numeric_limits<float>::max();
    float MaxX = -std::numeric_limits<float>::max();
    float MaxY = -std::numeric_limits<float>::max();
};

class LayerDrawer {
  public:
    int LayerID = 0;
    bool Debug = false;
    int SkipAreas = 0;  // holes skipped because their area was already blank
    // The job's options, read-only for a drawer (workers draw side by side); what a drawer finds
    // goes to the job's outcome alone.
    std::shared_ptr<const Options> Opts;
    Outcome* Found = nullptr;
    slicer::Vector Vec;
    std::string Filename;           // output path without extension
    std::optional<io::Image> Dest;  // the canvas image
    bool CanvasFailed = false;      // the canvas could not be prepared: no image was written
    bool KeepImage = false;         // the finished image stays in Dest instead of being written
    std::string CanvasError;        // why, for the job's outcome
    std::string WriteError;         // why an image of the layer could not be written (empty: all were)
    // The rows [LitRowFrom, LitRowTo) and columns [LitColFrom, LitColTo) of Dest this layer may
    // have lit (set by Rasterize; columns in pixels of a grey canvas, every column otherwise):
    // the next layer drawn into the same image clears only that box, and encoders can pass over
    // the blank outside it.
    int LitRowFrom = 0, LitRowTo = 0;
    int LitColFrom = 0, LitColTo = 0;
    // With MarkStretches set, a grey canvas's painter marks in Stretches the stretches of each
    // row it writes to (raster::GrayLayerPainter's layout; all 0 when the image is blank, as a
    // reused one is after ClearStretches): a layer of a plate lights about a fifth of its box,
    // and the next layer and the encoders need touch only that. Left empty on other canvases.
    bool MarkStretches = false;
    std::vector<std::uint64_t> Stretches;

    LayerDrawer(std::shared_ptr<Options> options, int layer, std::string filename,
                std::optional<io::Image> image = std::nullopt);

    // The draw callback of plane slicing: a loop of cut segments becomes a pixel polygon (each
    // segment contributes its first and its second end). Loops under two segments are ignored.
    template <class Loop>
    void SegmentRaster(const Loop& loop, bool filled, bool repaired) {
        if (loop.size() < 2) return;
        poly::Polygon p;
        p.Points.reserve(loop.size() * 2);
        for (const auto& s : loop) {
            auto [x1, y1] = ToPixel(s.X1, s.Y1);
            p.AddPoint(x1, y1);
            auto [x2, y2] = ToPixel(s.X2, s.Y2);
            p.AddPoint(x2, y2);
        }
        AddPolygon(std::move(p), filled, repaired);
    }
    // The same with the points kept in mm (outlines rather than images).
    template <class Loop>
    void SegmentVector(const Loop& loop, bool filled, bool repaired) {
        if (loop.size() < 2) return;
        poly::Polygon p;
        p.Points.reserve(loop.size() * 2);
        for (const auto& s : loop) {
            p.AddPoint(s.X1, s.Y1);
            p.AddPoint(s.X2, s.Y2);
        }
        AddPolygon(std::move(p), filled, repaired);
    }

    void AddPolygon(poly::Polygon polygon, bool filled, bool faulty);
    void CalcBoundary();

    // Finishes the layer: order, rotation, mirroring, offset, then Rasterize (or the polygons
    // into the job's zip package).
    void Render(aa::AntiAlias* antiAlias);
    // Paints, runs the effects, saves the images and records the statistics. False when the
    // canvas could not be prepared: the layer is then recorded faulty and the error logged.
    bool Rasterize(aa::AntiAlias* antiAlias);

    // The canvas's pixel bytes (empty without an image).
    std::span<std::uint8_t> Pix();
    // Blanks the part of an image that a layer lit (rows from..to, and of those the bytes of
    // columns colFrom..colTo of a grey image), so it can take the next layer.
    static void ClearLit(io::Image& image, int from, int to, int colFrom, int colTo);
    // Blanks the stretches of a grey image that the marks name, and the marks with them.
    static void ClearStretches(io::Image& image, std::vector<std::uint64_t>& marks);

    // The canvas mode for the options' display controller: 4 (three gray pixels per word) for
    // controllers 1 and 2, 3 (3-bit) for controller 3, else 5 (RGBA), or 6 (the same picture in
    // 8-bit gray) when the fill and blank colours are gray, there is one copy of the plate and
    // no effect works on colour.
    int CanvasMode() const;

  private:
    std::pair<float, float> ToPixel(float x, float y) const;
    std::unique_ptr<raster::GraphicContext> PrepareCanvas(int mode);
    void RenderPolygons(raster::GraphicContext& gc, int mode, double w, bool count);
    void FindLitRows(int mode);
    bool MultipleObjects(int mode);
    void Save(const std::string& path);
    void AreaProcess();
    void ApplyEffects(int mode, aa::AntiAlias* antiAlias);
    bool CoordinatedByAntiAlias(int mode) const;
};

}  // namespace stiltwork::slicer
