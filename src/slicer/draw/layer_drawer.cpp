/*
 * Draws one printed layer and records its area figures. A caller adds polygons in pixel
 * coordinates and has their bounds computed, then calls Render, which sorts, turns, mirrors and
 * offsets them in place. For a zip export they are stored as JSON and the work ends there.
 * Otherwise the layer is painted into Dest, run through the effects for its canvas mode, given a
 * lit box and saved, unless the image is to be kept. Vec carries polygons and statistics between
 * these steps, and the final area figures go into the job's shared options object through Found.
 */
#include "slicer/draw/layer_drawer.hpp"

#include "slicer/job/layer_scan.hpp"

#include "core/error.hpp"
#include "core/log.hpp"
#include "io/image/layer_files.hpp"
#include "slicer/draw/offset.hpp"
#include "slicer/effects/anti_alias.hpp"
#include "slicer/effects/chain.hpp"
#include "slicer/raster/canvas.hpp"
#include "slicer/raster/painters.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace stiltwork::slicer {

namespace {

raster::Color ToColor(const auto& c) { return {std::uint8_t(c.R), std::uint8_t(c.G), std::uint8_t(c.B), 255}; }

// An empty list gives an empty JSON array, not null, since the output starts as an array.
nlohmann::json PolygonsJSON(const std::vector<poly::Polygon>& polygons) {
    nlohmann::json out = nlohmann::json::array();
    for (const poly::Polygon& p : polygons) {
        nlohmann::json points = nlohmann::json::array();
        for (const poly::Point& q : p.Points) points.push_back({{"X", q.X}, {"Y", q.Y}});
        out.push_back({{"Points", std::move(points)}, {"Filled", p.Filled}, {"Faulty", p.Faulty}, {"Area", p.Area}});
    }
    return out;
}

}  // namespace

// The pointer is copied, not moved, into Opts, so options.get() is still valid for Found whichever
// member is initialised first. An image passed in becomes Dest, and PrepareCanvas then paints on
// it instead of making a new one.
LayerDrawer::LayerDrawer(std::shared_ptr<Options> options, int layer, std::string filename,
                         std::optional<io::Image> image)
    : LayerID(layer), Opts(options), Found(options.get()), Filename(std::move(filename)), Dest(std::move(image)) {
    Debug = Opts->Debug;
    // The area of one pixel, by which AreaProcess multiplies pixel areas: at 0.05 by 0.05 it is
    // 0.0025, so 400 pixels give an area of 1.
    Vec.PxToML = float(Opts->XPixelSize * Opts->YPixelSize);
}

// Y is flipped because image rows count downwards. With a pixel size of 0.05 and offsets 100 and
// 200, the point (1, 1) lands on (120, 180).
std::pair<float, float> LayerDrawer::ToPixel(float x, float y) const {
    const float xs = float(Opts->XPixelSize), ys = float(Opts->YPixelSize);
    return {x / xs + float(Opts->XOffset), float(Opts->YOffset) - y / ys};
}

// The area is taken here from the points as given, so they must already be in pixels: Render sorts
// by it and the statistics are scaled from pixels later.
void LayerDrawer::AddPolygon(poly::Polygon polygon, bool filled, bool faulty) {
    polygon.Filled = filled;
    polygon.Faulty = faulty;
    polygon.Area = poly::ShoelaceArea(polygon.Points);
    Vec.Polygons.push_back(std::move(polygon));
}

// The limits start reversed so that the first point sets all four. Without points they keep these
// huge values, which AreaProcess must not report as positions. Nothing in the drawing path calls
// this, so it has to run before Render.
void LayerDrawer::CalcBoundary() {
    Vec.MinX = Vec.MinY = std::numeric_limits<float>::max();
    Vec.MaxX = Vec.MaxY = -std::numeric_limits<float>::max();
    for (const poly::Polygon& p : Vec.Polygons) {
        for (const poly::Point& q : p.Points) {
            Vec.MinX = std::min(Vec.MinX, q.X);
            Vec.MinY = std::min(Vec.MinY, q.Y);
            Vec.MaxX = std::max(Vec.MaxX, q.X);
            Vec.MaxY = std::max(Vec.MaxY, q.Y);
        }
    }
}

// Depends on the options alone, so Render, Rasterize and Save get the same answer as long as these
// do not change during a layer. Mono wins over 3-bit. The one-byte grey canvas needs grey fill and
// blank colours, fewer than two copies and an idle RGBA chain, because ApplyEffects does nothing
// for it.
int LayerDrawer::CanvasMode() const {
    if (Opts->IsMono()) return raster::PPPACanvas;
    if (Opts->Is3bit()) return raster::Gray3bitAlphaCanvas;
    auto gray = [](const auto& c) { return c.R == c.G && c.G == c.B; };
    const bool grayLayer =
        gray(Opts->FillColorRGB) && gray(Opts->BlankColorRGB) && Opts->MC.Count < 2 && RGBAChainIdle(*Opts);
    return grayLayer ? raster::GrayLayerCanvas : raster::RGBACanvas;
}

// Where this holds, the layer must either pass through the RGBA chain with the AntiAlias object or
// call Skip on it.
bool LayerDrawer::CoordinatedByAntiAlias(int mode) const {
    return Opts->AntiAlias3D && mode == raster::RGBACanvas && Opts->ExportType != io::ExportZip;
}

std::span<std::uint8_t> LayerDrawer::Pix() {
    if (!Dest) return {};
    return Dest->Pix;
}

// Changes Vec.Polygons in place, so a second call would turn, mirror and offset the same polygons
// again.
void LayerDrawer::Render(aa::AntiAlias* antiAlias) {
    // A layer that takes no part in the between-layer ramps still has to tell its neighbours.
    auto skipNeighbours = [&] {
        if (antiAlias != nullptr && CoordinatedByAntiAlias(CanvasMode())) antiAlias->Skip(LayerID);
    };
    // Leaves before any canvas exists: no picture is saved and no area entry is stored for this
    // layer.
    if (Opts->SkipEmpty == 1 && Vec.Polygons.empty()) {
        skipNeighbours();
        return;
    }
    // A reference, so the painting and the lit box later see the sorted and moved polygons. The
    // sort is stable: polygons of equal area keep the order in which they were added. Turning and
    // mirroring do not change areas, so the order still holds after them.
    auto& polygons = Vec.Polygons;
    // Largest first: a hole is always smaller than the solid around it and an island smaller
    // than its hole, so painting in this order nests regions correctly.
    std::stable_sort(polygons.begin(), polygons.end(),
                     [](const poly::Polygon& a, const poly::Polygon& b) { return a.Area > b.Area; });
    // A quarter turn about the origin without a shift: (10, -3) becomes (3, 10). Only points with
    // a negative Y end up at a positive X.
    if (geometry::Turned(Opts->ImageRotate)) {
        for (auto& p : polygons)
            for (auto& q : p.Points) q = {-q.Y, q.X};
    }
    // Mirroring comes after the turn and so works on the axes of the finished picture. Coordinates
    // are continuous, hence w - x and not w - 1 - x: at width 100, x = 30 becomes 70.
    const bool flipX = plate::FlipsX(Opts->ImageMirror), flipY = plate::FlipsY(Opts->ImageMirror);
    if (flipX || flipY) {
        const float w = float(Opts->PWidth), h = float(Opts->PHeight);
        for (auto& p : polygons) {
            for (auto& q : p.Points) {
                if (flipX) q.X = w - q.X;
                if (flipY) q.Y = h - q.Y;
            }
        }
    }
    // The side of a square pixel of the same area, which turns offsets into pixels: with 0.05 by
    // 0.05 pixels an offset of 0.1 becomes 2. A zero size skips the offsets and so avoids dividing
    // by zero.
    const double pxSize = std::sqrt(double(Vec.PxToML));
    if (pxSize > 0) {
        // SupportLayerNumber itself still belongs to the first group: if it is 5, layer 5 uses
        // SupportOffset and layer 6 uses Offset. No layer gets both.
        if (LayerID <= int(Opts->SupportLayerNumber) && Opts->SupportOffset != 0)
            polygons = OffsetPolygons(polygons, double(Opts->SupportOffset) / pxSize);
        else if (LayerID > int(Opts->SupportLayerNumber) && Opts->Offset != 0)
            polygons = OffsetPolygons(polygons, double(Opts->Offset) / pxSize);
    }
    // No raster, area entry or Skip is needed on this path; CoordinatedByAntiAlias is false for
    // zip exports. A failure to store is only logged.
    if (Opts->ExportType == io::ExportZip) {
        try {
            Opts->StoreLayerStruct(std::to_string(LayerID), PolygonsJSON(polygons));
        } catch (const std::exception& e) {
            log::Add("Render", log::Error, "Cannot render layer", e);
        }
        return;
    }
    Rasterize(antiAlias);
}

// The context paints into Dest's own pixel buffer, so Dest must not be replaced or resized while
// the context is in use. An image that is already there is not cleared here.
std::unique_ptr<raster::GraphicContext> LayerDrawer::PrepareCanvas(int mode) {
    const int w = int(Opts->PWidth), h = int(Opts->PHeight);
    try {
        if (!Dest) Dest = raster::DisplayDriverImg(mode, 0, 0, w, h);
        auto gc = raster::NewCanvas(mode, 0, 0, w, h, Dest->Pix);
        gc->SetLineWidth(0);
        raster::Config config;
        // The same BGRA8888 test is passed to ApplyGrayChain, so painter and effects agree on the
        // packing.
        config.PppaMode = Opts->MonoMode() == "BGRA8888" ? 2 : 1;
        // The two scales differ: option value 1 selects threshold painting, while 1 in the config
        // is what every other option value gets.
        config.AntiAlias = (Opts->AntiAlias == 1 || Opts->Is3bit()) ? raster::kThresholdPainting : 1;
        gc->SetConfig(config);
        auto* gray =
            mode == raster::GrayLayerCanvas ? dynamic_cast<raster::GrayLayerPainter*>(&gc->GetPainter()) : nullptr;
        if (MarkStretches && gray != nullptr) {
            // Marks of another size belong to no picture of this one: a blank canvas has none.
            const std::size_t words = std::size_t(h) * std::size_t(raster::GrayLayerPainter::StretchWords(w));
            // Marks of the right size are kept as they are; only a size mismatch resets them.
            if (Stretches.size() != words) Stretches.assign(words, 0);
            // The painter gets a raw pointer, so Stretches must not be resized until painting is
            // over.
            gray->MarkStretches(Stretches.data());
        } else {
            // Without marks the size check in ClearStretches fails for a picture of any size, and
            // it clears the whole image.
            Stretches.clear();
        }
        return gc;
    } catch (const std::exception& e) {
        throw Error(fmt::format("prepare {} canvas: {}", mode, e.what()));
    }
}

// Returns false only when the canvas could not be prepared. The order matters: effects need the
// painted pixels, the lit box must be known before Save hands it to the layer check, and
// AreaProcess needs the totals counted while painting.
bool LayerDrawer::Rasterize(aa::AntiAlias* antiAlias) {
    const int mode = CanvasMode();
    std::unique_ptr<raster::GraphicContext> gc;
    try {
        gc = PrepareCanvas(mode);
    } catch (const std::exception& e) {
        // Not a blank layer: a missing layer the job reports, and the printer never sees.
        CanvasFailed = true;
        CanvasError = e.what();
        log::Add("Render", log::Error, e);
        if (antiAlias != nullptr && CoordinatedByAntiAlias(mode)) antiAlias->Skip(LayerID);
        return false;
    }
    // Until the layer is drawn, any pixel may be lit (a failure half way leaves them so).
    LitRowFrom = LitColFrom = 0;
    LitRowTo = Dest->Height();
    LitColTo = Dest->Width();
    // A box left on a reused image would describe the previous picture.
    Dest->Lit.reset();
    RenderPolygons(*gc, mode, 0, true);
    ApplyEffects(mode, antiAlias);
    FindLitRows(mode);
    // The caller wants the pixels, not files: the statistics are stored, but nothing is saved and
    // the mid-exposure picture is not made.
    if (KeepImage) {
        AreaProcess();
        return true;
    }
    // MultipleObjects saves its own pictures and returns true; on false the single picture still
    // has to be saved.
    if (!MultipleObjects(mode)) Save(Filename);
    // The second picture is painted over the first without clearing it, with blank outlines 10
    // pixels wide (twice 5). Counting is off so that the areas are not added twice.
    if (Opts->ElephantMidExposure && LayerID <= int(Opts->SupportLayerNumber)) {
        // The stroked outlines reach past the polygons' box: every pixel counts again.
        LitRowFrom = LitColFrom = 0;
        LitRowTo = Dest->Height();
        LitColTo = Dest->Width();
        Dest->Lit.reset();
        RenderPolygons(*gc, mode, 5, false);
        Save(Filename + "-1");
    }
    AreaProcess();
    return true;
}

// A grey layer lights nothing outside its polygons' box (no effect runs on it; two pixels of
// margin cover the edge cells). Other canvases pass through effects that may reach anywhere
// (blur, distortion, copies of the plate), so all of them counts.
void LayerDrawer::FindLitRows(int mode) {
    const int rows = Dest ? Dest->Height() : 0, cols = Dest ? Dest->Width() : 0;
    LitRowFrom = 0;
    LitRowTo = rows;
    LitColFrom = 0;
    LitColTo = cols;
    if (mode != raster::GrayLayerCanvas || Opts->MC.Count >= 2) return;
    float top = std::numeric_limits<float>::max(), bottom = -std::numeric_limits<float>::max();
    float left = top, right = bottom;
    for (const poly::Polygon& p : Vec.Polygons) {
        for (const poly::Point& q : p.Points) {
            top = std::min(top, q.Y);
            bottom = std::max(bottom, q.Y);
            left = std::min(left, q.X);
            right = std::max(right, q.X);
        }
    }
    // True when there are no points at all, as the start values are still reversed.
    if (!(top <= bottom) || !(left <= right)) {
        LitRowTo = LitColTo = 0;  // nothing painted
        // An empty box says that nothing is lit, which is not the same as no box: Save passes the
        // latter on as unknown.
        if (Dest->Model == io::ColorModel::Gray)
            Dest->Lit = io::Rect{Dest->Bounds.X0, Dest->Bounds.Y0, Dest->Bounds.X0, Dest->Bounds.Y0};
        return;
    }
    // The ranges are half open. With a top of 10.4 and a bottom of 20.3 the rows run from 8 up to,
    // but not including, 23. Clamping turns an outline wholly outside the picture into an empty
    // range.
    LitRowFrom = int(std::clamp(std::floor(top) - 2.0f, 0.0f, float(rows)));
    LitRowTo = int(std::clamp(std::ceil(bottom) + 2.0f, 0.0f, float(rows)));
    LitColFrom = int(std::clamp(std::floor(left) - 2.0f, 0.0f, float(cols)));
    LitColTo = int(std::clamp(std::ceil(right) + 2.0f, 0.0f, float(cols)));
    // The ranges count from the picture's corner while Lit uses the coordinates of Bounds, so the
    // origin is added here and taken off again in Save.
    if (Dest->Model == io::ColorModel::Gray)
        Dest->Lit = io::Rect{Dest->Bounds.X0 + LitColFrom, Dest->Bounds.Y0 + LitRowFrom, Dest->Bounds.X0 + LitColTo,
                             Dest->Bounds.Y0 + LitRowTo};
}

// Zeroes the half-open row and column ranges, clamped to the image; a reversed range clears
// nothing. The column limits apply only to grey images without row padding, and for others the
// whole rows are cleared.
void LayerDrawer::ClearLit(io::Image& image, int from, int to, int colFrom, int colTo) {
    from = std::clamp(from, 0, image.Height());
    to = std::clamp(to, from, image.Height());
    const std::size_t stride = std::size_t(image.Stride);
    if (image.Model == io::ColorModel::Gray && stride == std::size_t(image.Width())) {
        colFrom = std::clamp(colFrom, 0, image.Width());
        colTo = std::clamp(colTo, colFrom, image.Width());
        // Clears row by row only when it saves work: for rows 8 to 23 and columns 10 to 50 of a
        // picture 100 wide, that is 600 bytes instead of 1500.
        if (colFrom > 0 || colTo < image.Width()) {
            for (int y = from; y < to; ++y)
                std::memset(image.Pix.data() + std::size_t(y) * stride + colFrom, 0, std::size_t(colTo - colFrom));
            return;
        }
    }
    const std::size_t begin = std::size_t(from) * stride, end = std::min(image.Pix.size(), std::size_t(to) * stride);
    if (begin < end) std::memset(image.Pix.data() + begin, 0, end - begin);
}

// Blanks only what the painter marked. Each bit stands for kStretch pixels of a row and each row
// has its own words, so bit b of word w starts at pixel (w * 64 + b) * kStretch. The marks are
// zeroed along with the pixels, which leaves both ready for the next layer.
void LayerDrawer::ClearStretches(io::Image& image, std::vector<std::uint64_t>& marks) {
    const int width = image.Width(), height = image.Height();
    const std::size_t words = std::size_t(raster::GrayLayerPainter::StretchWords(width));
    constexpr std::size_t kStretch = raster::GrayLayerPainter::kStretch;
    if (image.Model != io::ColorModel::Gray || image.Stride != width || marks.size() != std::size_t(height) * words) {
        // Not marks of this picture: all of it may be lit.
        std::fill(image.Pix.begin(), image.Pix.end(), std::uint8_t(0));
        std::fill(marks.begin(), marks.end(), 0);
        return;
    }
    for (int y = 0; y < height; ++y) {
        std::uint64_t* row = marks.data() + std::size_t(y) * words;
        std::uint8_t* pixels = image.Pix.data() + std::size_t(y) * std::size_t(width);
        for (std::size_t w = 0; w < words; ++w) {
            std::uint64_t bits = row[w];
            row[w] = 0;
            // With bits 1101110 the first run starts at bit 1 and is 3 long; clearing it leaves
            // 1100000, a run of 2 from bit 5. A run that crosses into the next word takes two
            // memsets.
            while (bits != 0) {
                // One memset for each run of marked stretches.
                const unsigned first = unsigned(std::countr_zero(bits));
                const unsigned count = unsigned(std::countr_one(bits >> first));
                // A run that reaches bit 63 would need a shift by 64, which is undefined, so that
                // case is set to 0 directly.
                bits = count + first >= 64 ? 0 : bits & (~0ull << (first + count));
                const std::size_t from = (w * 64 + first) * kStretch;
                // The last stretch of a row may reach past the width, and without the limit it
                // would clear the start of the next row.
                const std::size_t to = std::min(std::size_t(width), (w * 64 + first + count) * kStretch);
                if (from < to) std::memset(pixels + from, 0, to - from);
            }
        }
    }
}

// Grey and 3-bit canvases pass through unchanged. The AntiAlias object is handed on only for
// layers it coordinates.
void LayerDrawer::ApplyEffects(int mode, aa::AntiAlias* antiAlias) {
    if (mode == raster::RGBACanvas) {
        ApplyRGBAChain(*Opts, LayerID, Pix(), CoordinatedByAntiAlias(mode) ? antiAlias : nullptr);
    } else if (mode == raster::PPPACanvas) {
        ApplyGrayChain(*Opts, LayerID, Pix(), Opts->MonoMode() == "BGRA8888");
    }
}

// Paints in the order of Vec.Polygons, so Render's largest-first sort must come before it. The
// value w is half the stroke width in pixels, and count says whether this pass adds to the
// statistics.
void LayerDrawer::RenderPolygons(raster::GraphicContext& gc, int mode, double w, bool count) {
    const raster::Color fill = ToColor(Opts->FillColorRGB);
    const raster::Color blank = ToColor(Opts->BlankColorRGB);
    gc.SetStrokeColor(blank);
    gc.SetLineWidth(2 * w);
    const int width = int(Opts->PWidth), height = int(Opts->PHeight);
    for (const poly::Polygon& p : Vec.Polygons) {
        // Reading Points[0] below needs at least one point.
        if (p.Points.empty()) continue;
        // Only these two canvases can be probed this way, with one or four bytes for each pixel
        // and no row padding. Skipping also leaves the hole's area out of the total.
        if ((mode == raster::RGBACanvas || mode == raster::GrayLayerCanvas) && !p.Filled && Dest) {
            // A hole inside an area that is already blank changes nothing: skip its painting.
            const poly::Point f = p.FirstPoint();
            const int x = int(f.X), y = int(f.Y);
            // The floats are tested too because int(-0.4) is 0 and would pass as the first column.
            if (f.X >= 0 && f.Y >= 0 && x < width && y < height) {
                const bool gray = mode == raster::GrayLayerCanvas;
                const std::uint8_t* px = Dest->Pix.data() + (size_t(y) * width + x) * (gray ? 1 : 4);
                // One channel is enough on a grey canvas, as CanvasMode picks it only when the
                // three channels of the blank colour are equal.
                if (px[0] == blank.R && (gray || (px[1] == blank.G && px[2] == blank.B))) {
                    SkipAreas++;
                    continue;
                }
            }
        }
        // Statistics are counted on the first painting only: the mid-exposure pass paints the
        // same polygons again.
        if (count && p.Area >= 0.01f) {
            // Holes are subtracted: a solid of 100 with a hole of 20 gives a total of 80, an area
            // count of 1 and a largest area of 100. Polygons below 0.01 pixels are painted but not
            // counted.
            if (p.Filled) {
                Vec.TotalSolidArea += p.Area;
                Vec.AreaCount++;
                Vec.LargestArea = std::max(Vec.LargestArea, p.Area);
                // Zero means no area seen yet; a counted area is at least 0.01 and cannot be
                // mistaken for it.
                if (Vec.SmallestArea == 0 || p.Area < Vec.SmallestArea) Vec.SmallestArea = p.Area;
            } else {
                Vec.TotalSolidArea -= p.Area;
            }
        }
        gc.SetFillColor(p.Filled ? fill : blank);
        gc.BeginPath();
        gc.MoveTo(p.Points[0].X, p.Points[0].Y);
        for (size_t i = 1; i < p.Points.size(); ++i) gc.LineTo(p.Points[i].X, p.Points[i].Y);
        gc.Close();
        // A stroke in the blank colour eats about w pixels into a solid from its outline.
        if (w < 1) gc.Fill();
        else gc.FillStroke();
    }
}

// Places copies of the painted object at the MC positions and saves a picture after each one.
// Returns false, with nothing changed or saved, when there are fewer than two copies, the mode
// does not allow it or the position lists are too short.
bool LayerDrawer::MultipleObjects(int mode) {
    const auto& mc = Opts->MC;
    const int count = int(mc.Count);
    if (count < 2 || Opts->Is3bit() || Opts->MultiMaterial) return false;
    if (mc.X.size() < size_t(count) || mc.Y.size() < size_t(count) || !Dest) return false;

    const int W = int(Opts->PWidth), H = int(Opts->PHeight);
    const bool words = mode == raster::PPPACanvas;
    // Copy units: pixels of an RGBA canvas, or the whole words that hold a gray row's pixels.
    const long stride = words ? long(W / 3) * 4 : long(W) * 4;
    auto unitRange = [&](int x) -> std::pair<long, long> {  // [first, last) units of a row
        // Rounds outwards to whole words: x = 4 with width 5 covers pixels 4 to 8, which gives
        // words 1 and 2.
        if (words) return {x / 3, (x + mc.Width - 1) / 3 + 1};
        return {x, long(x) + mc.Width};
    };
    const long rowUnits = stride / 4;
    std::uint8_t* pix = Dest->Pix.data();
    const long total = long(Dest->Pix.size());

    auto copyRect = [&](int sx, int sy, int dx, int dy) {
        auto [s0, s1] = unitRange(sx);
        auto [d0, d1] = unitRange(dx);
        // The ranges can differ by a word depending on alignment: 2 packed pixels at x = 0 fit one
        // word, at x = 2 they touch two.
        long n = std::min(s1 - s0, d1 - d0);
        // Clip to the row on both sides.
        long lo = std::max({0L, -s0, -d0});
        // With d0 = -5, lo is at least 5, so copying starts at the row's first unit and at unit s0
        // + 5 of the source.
        long hi = std::min({n, rowUnits - s0, rowUnits - d0});
        if (hi <= lo) return;
        // Rows overlapping downwards are copied bottom-up so none is read after it was written.
        const bool up = dy > sy;
        for (int k = 0; k < mc.Height; ++k) {
            int r = up ? mc.Height - 1 - k : k;
            int srow = sy + r, drow = dy + r;
            if (srow < 0 || srow >= H || drow < 0 || drow >= H) continue;
            long from = srow * stride + (s0 + lo) * 4, to = drow * stride + (d0 + lo) * 4;
            long len = (hi - lo) * 4;
            if (from + len > total || to + len > total) continue;
            // Source and target can overlap within one row, which memcpy does not allow.
            std::memmove(pix + to, pix + from, size_t(len));
        }
    };
    // Erases the original after the first copy has moved it, except where that copy now lies. The
    // fourth byte of each unit is left alone.
    auto clearSourceOutside = [&](int sx, int sy, int dx, int dy) {
        auto [s0, s1] = unitRange(sx);
        auto [d0, d1] = unitRange(dx);
        for (int r = 0; r < mc.Height; ++r) {
            int row = sy + r;
            if (row < 0 || row >= H) continue;
            const bool rowInDest = row >= dy && row < dy + mc.Height;
            for (long u = std::max(0L, s0); u < std::min(s1, rowUnits); ++u) {
                if (rowInDest && u >= d0 && u < d1) continue;  // now holds the copy
                std::uint8_t* p = pix + row * stride + u * 4;
                p[0] = p[1] = p[2] = 0;
            }
        }
    };

    const int lastX = mc.X[size_t(count - 1)], lastY = mc.Y[size_t(count - 1)];
    // Runs backwards so that each file holds one object more: with a count of 3, "-2" has one,
    // "-1" has two and the plain file name gets all three. The first step moves the object from
    // its start position; later steps copy it from its new place, where it stays.
    for (int i = count - 1; i >= 0; --i) {
        const bool first = i == count - 1;
        const int sx = first ? mc.StartX : lastX, sy = first ? mc.StartY : lastY;
        const int dx = mc.X[size_t(i)], dy = mc.Y[size_t(i)];
        copyRect(sx, sy, dx, dy);
        if (first) clearSourceOutside(sx, sy, dx, dy);
        Save(i == 0 ? Filename : fmt::format("{}-{}", Filename, i));
    }
    return true;
}

// Needs Dest to be set. A failed write is logged and kept in WriteError instead of being thrown,
// so the layer's statistics are still stored. Only the main picture reaches the layer check, not
// the numbered ones.
void LayerDrawer::Save(const std::string& path) {
    // The layer check reads the picture as it is written; pictures packed for a display
    // controller are not plain grey and are left to the viewer.
    if (Opts->LayerCheck && path == Filename && Dest) {
        const int mode = CanvasMode();
        const io::Image& img = *Dest;
        const bool plain =
            (mode == raster::GrayLayerCanvas && img.Model == io::ColorModel::Gray) ||
            (mode == raster::RGBACanvas && (img.Model == io::ColorModel::RGBA || img.Model == io::ColorModel::NRGBA));
        if (plain) {
            std::optional<job::LitBox> lit;
            if (img.Lit)
                lit = job::LitBox{img.Lit->X0 - img.Bounds.X0, img.Lit->Y0 - img.Bounds.Y0, img.Lit->X1 - img.Bounds.X0,
                                  img.Lit->Y1 - img.Bounds.Y0};
            Opts->LayerCheck->Add(LayerID, img.Pix.data() + img.Offset(img.Bounds.X0, img.Bounds.Y0), img.Width(),
                                  img.Height(), std::size_t(img.Stride), mode == raster::RGBACanvas, lit);
        } else {
            Opts->LayerCheck->GiveUp();
        }
    }
    try {
        io::TransferAndSaveLayer(Opts->ExportType, path, *Dest, Opts->RemoteSink());
    } catch (const std::exception& e) {
        // A layer missing from the plate is a failed job, not a blank layer on the printer (a
        // full temporary folder gave plates without some of their layers).
        log::Add("Renderer", log::Error, "PNG save failed", path, e);
        // Keeps the first error if several pictures of the layer fail.
        if (WriteError.empty()) WriteError = fmt::format("its image could not be written ({})", e.what());
    }
}

// Turns the pixel figures of the layer into real areas and stores them. It scales the totals in
// Vec in place, so it may run only once for a painted layer.
void LayerDrawer::AreaProcess() {
    if (Vec.TotalSolidArea < 0) {
        log::Add("Render", log::Error, "Total solid area is negative", LayerID);
        Vec.TotalSolidArea = 0;
    }
    if (Opts->MC.Count > 1) {
        // The object was painted and counted once but appears Count times: 80 with 3 copies
        // becomes 240. The largest and smallest areas are the same for every copy.
        Vec.TotalSolidArea *= float(Opts->MC.Count);
        Vec.AreaCount *= int(Opts->MC.Count);
    }
    LayerInfo info;
    info.TotalSolidArea = Vec.TotalSolidArea * Vec.PxToML;
    info.LargestArea = Vec.LargestArea * Vec.PxToML;
    info.SmallestArea = Vec.SmallestArea * Vec.PxToML;
    // An empty layer has no extent (its start values are not pixel positions).
    auto px = [](float v) { return std::isfinite(v) && std::fabs(v) < 2e9f ? int(v) : 0; };
    if (!Vec.Polygons.empty()) {
        info.MinX = px(Vec.MinX);
        info.MinY = px(Vec.MinY);
        info.MaxX = px(Vec.MaxX);
        info.MaxY = px(Vec.MaxY);
    }
    info.AreaCount = Vec.AreaCount;
    Found->Area.Set(LayerID, info);
    // The entry is already stored locally, so a failure to encode or send it is only logged.
    if (!Opts->NetworkSave.empty()) {
        std::string body;
        try {
            body = nlohmann::json(info).dump();
        } catch (const std::exception& e) {
            log::Add("WASM", log::Error, "Cannot encode area data", e);
            return;
        }
        try {
            Opts->RemoteSink().Post(fmt::format("/area/{}", LayerID), std::move(body));
        } catch (const std::exception& e) {
            log::Add("WASM", log::Error, "Cannot transfer area data", e);
        }
    }
}

}  // namespace stiltwork::slicer
