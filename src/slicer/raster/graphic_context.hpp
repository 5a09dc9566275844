#pragma once
// The drawing front end of a layer canvas: a path, fill and stroke colours, a fill rule, and
// Fill / FillStroke that send the path through the scan converter into the canvas painter.
// One context belongs to one layer drawn by one worker.
#include <memory>
#include <span>

#include "slicer/raster/painter.hpp"
#include "slicer/raster/path.hpp"
#include "slicer/raster/rasterizer.hpp"

namespace stiltwork::slicer::raster {

enum class FillRule : std::uint8_t { EvenOdd = 0, NonZero = 1 };

struct ContextStack {
    Matrix Tr;
    raster::Path Path;
    double LineWidth = 0;
    double DashOffset = 0;
    Color StrokeColor{136, 136, 136, 255};
    Color FillColor{221, 221, 221, 255};
    raster::FillRule FillRule = FillRule::EvenOdd;
    int Cap = 0;   // carried; strokes have no caps
    int Join = 1;  // carried; strokes have no joins
    raster::Config Config;
};

class GraphicContext {
  public:
    // width x height: the size of the rasterisers (the logical layer size).
    GraphicContext(std::unique_ptr<Painter> painter, int width, int height);

    void BeginPath() { state_.Path.Clear(); }
    void MoveTo(double x, double y) { state_.Path.MoveTo(x, y); }
    void LineTo(double x, double y) { state_.Path.LineTo(x, y); }
    void Close() { state_.Path.Close(); }

    void SetFillColor(Color c) { state_.FillColor = c; }
    void SetStrokeColor(Color c) { state_.StrokeColor = c; }
    void SetLineWidth(double w) { state_.LineWidth = w; }
    void SetFillRule(FillRule r) { state_.FillRule = r; }
    void SetConfig(const Config& c) { state_.Config = c; }
    void SetMatrix(const Matrix& m) { state_.Tr = m; }

    // Fills the current path (and any extra paths) with the fill colour, then clears the path.
    void Fill(std::span<const Path> extra = {});
    // As Fill, then paints the stroke of the same paths (line width, non-zero winding) with the
    // stroke colour.
    void FillStroke(std::span<const Path> extra = {});

    const ContextStack& State() const { return state_; }
    Painter& GetPainter() { return *painter_; }

  private:
    void Paint(Rasterizer& r, Color c, bool nonZero);

    ContextStack state_;
    std::unique_ptr<Painter> painter_;
    Rasterizer fill_;
    Rasterizer stroke_;
};

}  // namespace stiltwork::slicer::raster
