#pragma once
// The stroke used to trim outlines: every segment becomes a band of the line width around it,
// with no joins and no caps (the layer drawer strokes in the background colour to pull every
// edge inwards by half the width).
#include <vector>

#include "slicer/raster/path.hpp"

namespace stiltwork::slicer::raster {

class LineStroker : public PathSink {
  public:
    // half: half the line width. The outline goes through m into out.
    LineStroker(double half, const Matrix& m, PathSink& out) : half_(half), m_(m), out_(out) {}

    void MoveTo(double x, double y) override;
    void LineTo(double x, double y) override;
    void CloseSubpath() override;
    void EndSubpath() override;

  private:
    struct Pt {
        double x, y;
    };
    void Emit(Pt p, bool move);

    double half_;
    const Matrix& m_;
    PathSink& out_;
    Pt cur_{0, 0};
    std::vector<Pt> forward_, backward_;
};

}  // namespace stiltwork::slicer::raster
