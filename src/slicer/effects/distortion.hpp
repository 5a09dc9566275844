#pragma once
// Barrel-distortion correction for projectors whose lens bends the image: every screen pixel
// takes its value from where the lens would otherwise put it. The mapping belongs to one job
// (its screen and lens): it is computed before the job's workers start and only read by them,
// so jobs for different machines running at once each correct with their own lens.
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace stiltwork::slicer::distortion {

// The source position of a screen pixel: (−1, −1) when it falls outside the screen.
struct Source {
    float X, Y;
};

class Table {
  public:
    // The mapping for a W × H screen; none (null) for a factor of 0 (no correction).
    static std::shared_ptr<const Table> Calc(int w, int h, double centreX, double centreY, double factor);

    // Where pixel (x, y) maps to; (−1, −1) outside.
    Source FromWhere(int x, int y) const;
    // Corrects an RGBA image of the table's size: a new buffer of the same length.
    std::vector<std::uint8_t> ApplyFix(std::span<const std::uint8_t> pixels) const;
    // The same for one gray byte per pixel (the packed monochrome screens are corrected on their
    // logical pixels, unpacked).
    std::vector<std::uint8_t> ApplyFixGray(std::span<const std::uint8_t> gray) const;

  private:
    template <int C>
    std::vector<std::uint8_t> Fix(std::span<const std::uint8_t> pixels) const;

    int w_ = 0, h_ = 0;
    double factor_ = 0;
    // Source positions in float32: a fraction of a thousandth of a pixel is far below what the
    // bilinear sample can show, and it halves the table (one entry per screen pixel).
    std::vector<Source> from_;
};

}  // namespace stiltwork::slicer::distortion
