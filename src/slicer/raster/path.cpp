/*
 * Records an outline as two parallel streams, commands and coordinates, and replays them through a
 * matrix into a sink. A move or line takes two numbers from the coordinate stream and a close
 * takes none, so the replay keeps its own index and the start of the current subpath.
 */
#include "slicer/raster/path.hpp"

namespace stiltwork::slicer::raster {

void Path::MoveTo(double px, double py) {
    Components.push_back(PathCmd::Move);
    Points.push_back(px);
    Points.push_back(py);
    x = px;
    y = py;
}

void Path::LineTo(double px, double py) {
    Components.push_back(PathCmd::Line);
    Points.push_back(px);
    Points.push_back(py);
    x = px;
    y = py;
}

void Path::Close() { Components.push_back(PathCmd::Close); }

void Path::Clear() {
    Components.clear();
    Points.clear();
    x = y = 0;
}

void WalkPath(const Path& path, const Matrix& m, PathSink& sink) {
    std::size_t j = 0;
    bool open = false;
    double sx = 0, sy = 0;  // subpath start, before the matrix
    for (PathCmd cmd : path.Components) {
        switch (cmd) {
            case PathCmd::Move: {
                // A move also ends a subpath that was never closed.
                if (open) sink.EndSubpath();
                sx = path.Points[j];
                sy = path.Points[j + 1];
                j += 2;
                double x = sx, y = sy;
                m.Transform(x, y);
                sink.MoveTo(x, y);
                open = true;
                break;
            }
            case PathCmd::Line: {
                double x = path.Points[j], y = path.Points[j + 1];
                j += 2;
                m.Transform(x, y);
                sink.LineTo(x, y);
                break;
            }
            case PathCmd::Close: {
                // The start goes through the matrix again, so the closing line lands exactly where
                // the sink's MoveTo did. The subpath stays open, so EndSubpath still follows.
                double x = sx, y = sy;
                m.Transform(x, y);
                sink.LineTo(x, y);
                sink.CloseSubpath();
                break;
            }
        }
    }
    if (open) sink.EndSubpath();
}

}  // namespace stiltwork::slicer::raster
