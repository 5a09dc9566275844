#pragma once
// Layer canvases: the five buffer layouts a layer can be painted into, and the graphic context
// that paints into one. The packed layouts are the printers' native frame formats, written
// directly without a conversion pass; their size rules are printer-resolution errors and are
// refused when the canvas is made.
//
// | mode | buffer                                  | picture for saving           |
// | 1    | 8-bit gray, W·H bytes                   | gray W x H                   |
// | 2    | packed 3-bit gray, W·H·3/8 bytes        | gray (W·3/8) x H             |
// | 3    | packed 3-bit gray + alpha byte, H·W/2   | gray (W/2) x H               |
// | 4    | three gray pixels per RGBA word, H·4W/3 | RGBA (W/3) x H               |
// | 5    | 32-bit RGBA, 4·W·H bytes                | RGBA W x H                   |
// | 6    | 8-bit gray painted as RGBA paints red   | gray W x H                   |
//
// Mode 6 is the RGBA canvas of a gray layer (gray fill and blank colours, no colour effect):
// each byte is composited exactly as mode 5 composites its red byte, so the picture is the one
// mode 5 would give, in a quarter of the memory and of the bytes every pass reads.
#include <cstdint>
#include <memory>
#include <vector>

#include "io/image/image.hpp"
#include "slicer/raster/graphic_context.hpp"

namespace stiltwork::slicer::raster {

enum CanvasMode : int {
    Gray8Canvas = 1,
    Gray3bitCanvas = 2,
    Gray3bitAlphaCanvas = 3,
    PPPACanvas = 4,
    RGBACanvas = 5,
    GrayLayerCanvas = 6
};

// The presented picture of a packed layout: its model, its width in picture pixels, its stride
// and its byte count, for a logical W x H layer.
struct CanvasLayout {
    io::ColorModel Model = io::ColorModel::Gray;
    int Width = 0;
    int Height = 0;
    int Stride = 0;
    std::size_t Bytes = 0;
};

// Size computations behind modes 2, 3 and 4; they throw Error with the refusal texts.
CanvasLayout Gray3bit(int w, int h);
CanvasLayout Gray3bitAlpha(int w, int h);
CanvasLayout GrayPPPA(int w, int h);
// Any mode; unknown modes are refused with "canvas mode is not as expected".
CanvasLayout LayoutFor(int mode, int w, int h);

// A blank canvas picture for the rectangle (corners in any order).
io::Image DisplayDriverImg(int mode, int x0, int y0, int x1, int y1);

// A graphic context painting into `buffer`, the pixel bytes of a picture made by
// DisplayDriverImg with the same mode and rectangle. A buffer of the wrong length is cut to
// length when longer (mode 4: replaced) and replaced by a zeroed one when shorter, so the
// painter never writes outside it. The buffer must stay alive and unresized while the context
// is used.
std::unique_ptr<GraphicContext> NewCanvas(int mode, int x0, int y0, int x1, int y1, std::vector<std::uint8_t>& buffer);

}  // namespace stiltwork::slicer::raster
