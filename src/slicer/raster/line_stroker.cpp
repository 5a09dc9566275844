/*
 * Turns each subpath into one outline around its segments. LineTo collects offset points for the
 * two sides, and EndSubpath sends one side forwards and the other backwards through the matrix to
 * the sink. MoveTo has to come first, as it sets the point the first segment starts from.
 */
#include "slicer/raster/line_stroker.hpp"

#include <cmath>

namespace stiltwork::slicer::raster {

void LineStroker::MoveTo(double x, double y) {
    forward_.clear();
    backward_.clear();
    cur_ = {x, y};
}

void LineStroker::LineTo(double x, double y) {
    const double dx = x - cur_.x, dy = y - cur_.y;
    const double len = std::sqrt(dx * dx + dy * dy);
    // A zero-length segment has no direction and would divide by zero.
    if (len > 0) {
        // The normal scaled to half the width: from (0,0) to (10,0) with half 2 it is (0,-2), so
        // the sides run at y = -2 and y = 2.
        const double gx = dy * half_ / len, gy = -dx * half_ / len;
        forward_.push_back({cur_.x + gx, cur_.y + gy});
        forward_.push_back({x + gx, y + gy});
        backward_.push_back({cur_.x - gx, cur_.y - gy});
        backward_.push_back({x - gx, y - gy});
    }
    cur_ = {x, y};
}

void LineStroker::CloseSubpath() {
    // front() needs at least one point. Repeating the first point on each side carries the band
    // back to its start.
    if (forward_.empty()) return;
    forward_.push_back(forward_.front());
    backward_.push_back(backward_.front());
}

void LineStroker::Emit(Pt p, bool move) {
    m_.Transform(p.x, p.y);
    if (move) out_.MoveTo(p.x, p.y);
    else out_.LineTo(p.x, p.y);
}

void LineStroker::EndSubpath() {
    if (!forward_.empty()) {
        Emit(forward_.front(), true);
        for (std::size_t i = 1; i < forward_.size(); ++i) Emit(forward_[i], false);
        for (std::size_t i = backward_.size(); i-- > 0;) Emit(backward_[i], false);
        Emit(forward_.front(), false);
        out_.EndSubpath();
    }
    forward_.clear();
    backward_.clear();
}

}  // namespace stiltwork::slicer::raster
