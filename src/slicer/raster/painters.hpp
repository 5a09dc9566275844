#pragma once
// Painters: write the runs of the scan converter into one canvas layout. Every painter clips
// to its logical rectangle (the layer's W x H pixels), and in threshold painting drops runs
// below 0x7777 coverage and paints the rest at full strength. Whole-coverage runs are filled
// as runs (memset, word patterns); only partly covered edge pixels are composited one by one.
#include <cstdint>
#include <span>

#include "io/image/image.hpp"
#include "slicer/raster/painter.hpp"

namespace stiltwork::slicer::raster {

// Gray "over" compositing of colour c at coverage a (16 bit) onto the byte d, in unsigned
// 32-bit arithmetic keeping the low 8 bits: d at a = 0, c at a = 65535.
inline std::uint8_t GrayOver(std::uint32_t d, std::uint32_t c, std::uint32_t a) {
    const std::uint32_t k = a * 255 / 65535;
    const std::uint32_t h = (65535 - k) * d;
    return static_cast<std::uint8_t>((h * 257 + a * c) / 65535);
}

// The gray byte of a colour: the mean of its 16-bit channels, low 8 bits kept.
std::uint8_t GrayByte(Color c);

// Shared clipping and threshold steps.
class CanvasPainter : public Painter {
  public:
    CanvasPainter(std::uint8_t* pix, io::Rect rect) : Pix(pix), Rect(rect) {}
    void Paint(std::span<const Span> spans, bool done) override;

    std::uint8_t* Pix;
    io::Rect Rect;

  protected:
    // One clipped run in canvas coordinates with its (possibly thresholded) coverage.
    virtual void Run(int y, int x0, int x1, std::uint32_t alpha) = 0;
};

// Painters that keep one gray level per pixel: they paint the gray byte of the colour.
class GrayPainter : public CanvasPainter {
  public:
    using CanvasPainter::CanvasPainter;
    void SetColor(Color c) override { gray_ = GrayByte(c); }

  protected:
    std::uint8_t gray_ = 0;
};

class Painter8bit : public GrayPainter {
  public:
    Painter8bit(std::uint8_t* pix, io::Rect rect, int stride) : GrayPainter(pix, rect), Stride(stride) {}
    int Stride;

  protected:
    void Run(int y, int x0, int x1, std::uint32_t alpha) override;
};

// Plain packed 3-bit: two levels (0 or 7) survive.
class Painter3bit : public GrayPainter {
  public:
    using GrayPainter::GrayPainter;

  protected:
    void Run(int y, int x0, int x1, std::uint32_t alpha) override;
};

// Packed 3-bit with the alpha byte: eight levels survive.
class Painter3bitAlpha : public GrayPainter {
  public:
    using GrayPainter::GrayPainter;

  protected:
    void Run(int y, int x0, int x1, std::uint32_t alpha) override;
};

// Three gray pixels in the colour bytes of one 4-byte word (monochrome screens).
// PppaMode 1 (RGBA8888): pixel k in byte k, written as the colour only at full coverage and 0
// otherwise; byte 3 becomes 255 when pixel 2 is written. PppaMode 2 (BGRA8888): pixel k in
// byte 2-k, composited over its current value; byte 3 of every written word becomes 255.
class PainterPPPA : public GrayPainter {
  public:
    using GrayPainter::GrayPainter;

  protected:
    void Run(int y, int x0, int x1, std::uint32_t alpha) override;
};

// The red channel of RGBAPainter alone, one byte per pixel: for gray colours the byte is what
// RGBAPainter writes into each of its three colour bytes.
class GrayLayerPainter : public CanvasPainter {
  public:
    GrayLayerPainter(std::uint8_t* pix, io::Rect rect, int stride) : CanvasPainter(pix, rect), Stride(stride) {}
    void SetColor(Color c) override { r_ = c.R * 0x101u; }
    void Paint(std::span<const Span> spans, bool done) override;
    // From now on every run also marks the stretches of kStretch pixels it writes to: bit
    // (x / kStretch) % 64 of word (y - rect's top) * StretchWords(rect's width) + x / (64 *
    // kStretch), x counted from the rect's left. Whoever reads or clears the layer may then pass
    // over the stretches left unmarked: this painter wrote none of their pixels.
    static constexpr int kStretch = 64;
    static constexpr int StretchWords(int width) {
        return width <= 0 ? 0 : (width + 64 * kStretch - 1) / (64 * kStretch);
    }
    void MarkStretches(std::uint64_t* marks) {
        marks_ = marks;
        markWords_ = static_cast<std::size_t>(StretchWords(Rect.Dx()));
    }
    int Stride;

  protected:
    void Run(int y, int x0, int x1, std::uint32_t alpha) override;

  private:
    void Mark(int y, int x0, int x1);
    std::uint32_t r_ = 0;  // 16-bit channel
    std::uint64_t* marks_ = nullptr;
    std::size_t markWords_ = 0;  // words of marks per row
};

// 32-bit RGBA: colour bytes composited, alpha byte left as it is.
class RGBAPainter : public CanvasPainter {
  public:
    RGBAPainter(std::uint8_t* pix, io::Rect rect, int stride) : CanvasPainter(pix, rect), Stride(stride) {}
    void SetColor(Color c) override;
    int Stride;

  protected:
    void Run(int y, int x0, int x1, std::uint32_t alpha) override;

  private:
    std::uint32_t r_ = 0, g_ = 0, b_ = 0;  // 16-bit channels
};

}  // namespace stiltwork::slicer::raster
