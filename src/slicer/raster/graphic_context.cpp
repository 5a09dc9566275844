/*
 * Collects a path and turns it into painted pixels: the path is walked through the matrix into a
 * rasteriser, which then drives the canvas painter. Fill and stroke have a rasteriser each, so one
 * walk over the paths can feed both before either is painted.
 */
#include "slicer/raster/graphic_context.hpp"

#include "slicer/raster/line_stroker.hpp"

namespace stiltwork::slicer::raster {
namespace {

// Feeds device coordinates into a rasteriser as 26.6 points.
class RasterSink : public PathSink {
  public:
    explicit RasterSink(Rasterizer& r) : r_(r) {}
    void MoveTo(double x, double y) override { r_.Start(ToFixed(x, y)); }
    void LineTo(double x, double y) override { r_.Add1(ToFixed(x, y)); }

  private:
    Rasterizer& r_;
};

}  // namespace

GraphicContext::GraphicContext(std::unique_ptr<Painter> painter, int width, int height)
    : painter_(std::move(painter)), fill_(width, height), stroke_(width, height) {}

void GraphicContext::Paint(Rasterizer& r, Color c, bool nonZero) {
    painter_->SetColor(c);
    painter_->SetConfig(state_.Config);
    r.UseNonZeroWinding = nonZero;
    r.Rasterize(*painter_);
    // Without this the next fill would paint this outline again.
    r.Clear();
}

void GraphicContext::Fill(std::span<const Path> extra) {
    RasterSink sink(fill_);
    WalkPath(state_.Path, state_.Tr, sink);
    // All paths share one rasterisation, so under even-odd an extra path inside the current one
    // cuts a hole.
    for (const Path& p : extra) WalkPath(p, state_.Tr, sink);
    Paint(fill_, state_.FillColor, state_.FillRule == FillRule::NonZero);
    state_.Path.Clear();
}

void GraphicContext::FillStroke(std::span<const Path> extra) {
    RasterSink fillSink(fill_);
    RasterSink strokeSink(stroke_);
    // The stroke is built in path coordinates and only its outline goes through the matrix.
    LineStroker stroker(state_.LineWidth / 2, state_.Tr, strokeSink);
    const Matrix identity;
    auto walk = [&](const Path& p) {
        WalkPath(p, state_.Tr, fillSink);
        WalkPath(p, identity, stroker);
    };
    walk(state_.Path);
    for (const Path& p : extra) walk(p);
    // Fill goes first so that the stroke lies on top.
    Paint(fill_, state_.FillColor, state_.FillRule == FillRule::NonZero);
    // Non-zero whatever the fill rule, as even-odd would leave gaps where parts of the stroke
    // outline overlap.
    Paint(stroke_, state_.StrokeColor, true);
    state_.Path.Clear();
}

}  // namespace stiltwork::slicer::raster
