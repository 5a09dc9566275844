/*
 * Works out how many bytes a layer of a given pixel size needs in each canvas mode, and pairs such
 * a buffer with the painter that writes it. LayoutFor is the one place where sizes are computed
 * and refused; DisplayDriverImg and NewCanvas both go through it, so for the same mode and
 * rectangle the picture and the painter agree on the length. Layouts describe the stored picture,
 * whose width in the packed modes differs from the logical one, while painters and rasterisers
 * keep working in logical pixels.
 */
#include "slicer/raster/canvas.hpp"

#include <algorithm>

#include "core/error.hpp"
#include "slicer/raster/painters.hpp"

namespace stiltwork::slicer::raster {
namespace {

// Canvases above this many bytes are refused instead of allocated (a 16K screen in RGBA takes
// an eighth of it).
constexpr long long kMaxCanvasBytes = 1LL << 32;

io::Rect Normalised(int x0, int y0, int x1, int y1) {
    return {std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1)};
}

void CheckRect(long long w, long long h, long long bytesPerPixel) {
    // The limit is divided instead of the product multiplied, and both sides are bounded first, so
    // w * h fits in 64 bits. At 4 bytes per pixel at most 2^30 pixels pass.
    if (w < 0 || h < 0 || w > INT32_MAX || h > INT32_MAX || w * h > kMaxCanvasBytes / bytesPerPixel) {
        Fail("rectangle has huge or negative dimensions");
    }
}

// The packed 3-bit rules shared by modes 2 and 3.
long long Packed3bitBytes(long long w, long long h) {
    if (w < 0 || h < 0 || w * h > kMaxCanvasBytes) Fail("3-bit rectangle has huge or negative dimensions");
    const long long pixels = w * h;
    // Eight 3-bit pixels fill exactly three bytes, so the total must be a multiple of eight.
    if (pixels % 8 != 0) {
        Fail(
            "3-bit renderer: image size should be divisible by 8 to avoid skewed distortions, "
            "off-by-one panics, and other side effects.");
    }
    const long long bytes = pixels * 3 / 8;
    // Every row must also take a whole number of bytes: 12 x 2 is 24 pixels and 9 bytes, which two
    // rows cannot share, so it is refused.
    if (h > 0 && bytes % h != 0) {
        Fail(
            "3-bit renderer: The pixel buffer length \"a\" must be divisible by image height \"y\". "
            "It is expected and is asserted by previous source code statements.");
    }
    return bytes;
}

}  // namespace

CanvasLayout Gray3bit(int w, int h) {
    const long long bytes = Packed3bitBytes(w, h);
    // The picture is one gray pixel per packed byte: 1440 x 2560 gives 1382400 bytes, 540 to a
    // row. An empty height would divide by zero, hence width 0.
    const int width = h > 0 ? static_cast<int>(bytes / h) : 0;
    return {io::ColorModel::Gray, width, h, width, static_cast<std::size_t>(bytes)};
}

CanvasLayout Gray3bitAlpha(int w, int h) {
    // Called only for its refusals; the byte count here includes alpha and is computed below.
    Packed3bitBytes(w, h);
    if ((static_cast<long long>(w) * 3 / 8) % 3 != 0) {
        Fail(
            "3-bit (with alpha) renderer: image width should be divisible by 3 to avoid skewed "
            "distortions, off-by-one panics, and other side effects.");
    }
    // Each three packed bytes gain one alpha byte, so eight pixels take four bytes, half a byte
    // each: a row of 1440 pixels takes 720.
    const long long bytes = static_cast<long long>(h) * w / 2;
    return {io::ColorModel::Gray, w / 2, h, w / 2, static_cast<std::size_t>(bytes)};
}

CanvasLayout GrayPPPA(int w, int h) {
    if (w % 3 != 0) {
        Fail(
            "PPPA renderer: image width should be divisible by 3 to avoid skewed distortions, "
            "off-by-one panics, and other side effects.");
    }
    // Three pixels share a four-byte word: a row of 1440 becomes 480 RGBA pixels, 1920 bytes.
    const long long bytes = static_cast<long long>(h) * 4 * w / 3;
    if (w < 0 || h < 0 || bytes > kMaxCanvasBytes) Fail("PPPA rectangle has huge or negative dimensions");
    return {io::ColorModel::RGBA, w / 3, h, 4 * (w / 3), static_cast<std::size_t>(bytes)};
}

CanvasLayout LayoutFor(int mode, int w, int h) {
    switch (mode) {
        case Gray8Canvas:
        case GrayLayerCanvas:
            CheckRect(w, h, 1);
            return {io::ColorModel::Gray, w, h, w, static_cast<std::size_t>(w) * h};
        case Gray3bitCanvas: return Gray3bit(w, h);
        case Gray3bitAlphaCanvas: return Gray3bitAlpha(w, h);
        case PPPACanvas: return GrayPPPA(w, h);
        case RGBACanvas:
            CheckRect(w, h, 4);
            return {io::ColorModel::RGBA, w, h, 4 * w, static_cast<std::size_t>(w) * h * 4};
        default: Fail("canvas mode is not as expected");
    }
}

io::Image DisplayDriverImg(int mode, int x0, int y0, int x1, int y1) {
    const io::Rect r = Normalised(x0, y0, x1, y1);
    const CanvasLayout l = LayoutFor(mode, r.Dx(), r.Dy());
    io::Image img;
    img.Model = l.Model;
    // The near corner is kept, but the far one follows the stored width, so a packed picture is
    // narrower than the rectangle asked for.
    img.Bounds = {r.X0, r.Y0, r.X0 + l.Width, r.Y0 + l.Height};
    img.Stride = l.Stride;
    img.Pix.assign(l.Bytes, 0);
    return img;
}

std::unique_ptr<GraphicContext> NewCanvas(int mode, int x0, int y0, int x1, int y1, std::vector<std::uint8_t>& buffer) {
    const io::Rect r = Normalised(x0, y0, x1, y1);
    const CanvasLayout l = LayoutFor(mode, r.Dx(), r.Dy());
    if (buffer.size() != l.Bytes) {
        // Cutting keeps the bytes already painted, as does a buffer of the right length, which is
        // not touched at all; only assign blanks it.
        if (buffer.size() > l.Bytes && mode != PPPACanvas) buffer.resize(l.Bytes);
        else buffer.assign(l.Bytes, 0);
    }
    // Taken after the resizing above, which may move the storage.
    std::uint8_t* pix = buffer.data();
    std::unique_ptr<Painter> painter;
    switch (mode) {
        case Gray8Canvas: painter = std::make_unique<Painter8bit>(pix, r, l.Stride); break;
        case GrayLayerCanvas: painter = std::make_unique<GrayLayerPainter>(pix, r, l.Stride); break;
        case Gray3bitCanvas: painter = std::make_unique<Painter3bit>(pix, r); break;
        case Gray3bitAlphaCanvas: painter = std::make_unique<Painter3bitAlpha>(pix, r); break;
        case PPPACanvas: painter = std::make_unique<PainterPPPA>(pix, r); break;
        // Only mode 5 gets here, as LayoutFor has refused unknown modes.
        default: painter = std::make_unique<RGBAPainter>(pix, r, l.Stride); break;
    }
    // The rasterisers work in canvas coordinates from the origin; painters clip to the
    // rectangle, so they cover up to its far corner.
    return std::make_unique<GraphicContext>(std::move(painter), r.X1, r.Y1);
}

}  // namespace stiltwork::slicer::raster
