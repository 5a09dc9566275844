#pragma once
// Outlines as the graphic context collects them: moves, lines and closes in pixel coordinates,
// and the affine matrix they pass through on the way to the scan converter.
#include <cstdint>
#include <vector>

namespace stiltwork::slicer::raster {

enum class PathCmd : std::uint8_t { Move = 0, Line = 1, Close = 2 };

struct Path {
    std::vector<PathCmd> Components;
    std::vector<double> Points;  // x, y per move or line
    double x = 0, y = 0;         // current point

    void MoveTo(double px, double py);
    void LineTo(double px, double py);
    void Close();
    void Clear();
    bool Empty() const { return Components.empty(); }
};

// x' = A·x + C·y + E, y' = B·x + D·y + F.
struct Matrix {
    double A = 1, B = 0, C = 0, D = 1, E = 0, F = 0;
    void Transform(double& px, double& py) const {
        const double tx = A * px + C * py + E;
        py = B * px + D * py + F;
        px = tx;
    }
    bool operator==(const Matrix&) const = default;
};

// Receives a path's subpaths in device coordinates (after the matrix).
class PathSink {
  public:
    virtual ~PathSink() = default;
    virtual void MoveTo(double x, double y) = 0;
    virtual void LineTo(double x, double y) = 0;
    // Marks the end of a subpath that was closed (after its closing line).
    virtual void CloseSubpath() {}
    // Marks the end of a subpath (before the next move and at the end of the path).
    virtual void EndSubpath() {}
};

// Walks the path: a move starts a subpath, a line adds a line, a close adds a line back to the
// subpath's start.
void WalkPath(const Path& path, const Matrix& m, PathSink& sink);

}  // namespace stiltwork::slicer::raster
