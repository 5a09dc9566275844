#pragma once
// The meeting point of the scan converter and the canvases: runs of pixels with a coverage
// value, handed to a painter in batches, and the settings a painter reads.
#include <cstdint>
#include <span>

namespace stiltwork::slicer::raster {

// 8-bit colour as the layer options give it; painters widen it to 16 bits (c·257).
struct Color {
    std::uint8_t R = 0, G = 0, B = 0, A = 255;
    bool operator==(const Color&) const = default;
};

// Painting settings carried by the graphic context and handed to the painter before each paint.
struct Config {
    int PppaMode = 1;        // 1: RGBA8888 word layout, 2: BGRA8888 (three-pixels-per-word canvases)
    int AntiAlias = 1;       // 2: threshold painting (no grey edges), else coverage painting
    bool Scale3bit = false;  // carried, not used by painting
};

inline constexpr int kThresholdPainting = 2;
// Coverage at which a run counts as lit in threshold painting (0x7777 of 0xFFFF).
inline constexpr std::uint32_t kThresholdAlpha = 30583;

// One run of pixels in one row: X0 first pixel, X1 one past the last, Alpha 0..65535.
struct Span {
    std::int64_t Y = 0;
    std::int64_t X0 = 0;
    std::int64_t X1 = 0;
    std::uint32_t Alpha = 0;
    bool operator==(const Span&) const = default;
};

class Painter {
  public:
    virtual ~Painter() = default;
    // Rows arrive top to bottom, spans left to right; `done` marks the last batch of a paint.
    virtual void Paint(std::span<const Span> spans, bool done) = 0;
    virtual void SetColor(Color c) = 0;
    virtual void SetConfig(const Config& c) { config_ = c; }
    const Config& GetConfig() const { return config_; }

  protected:
    Config config_;
};

}  // namespace stiltwork::slicer::raster
