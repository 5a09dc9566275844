#pragma once
// The height map of a preview picture: for every pixel, the world Z of the surface seen there.
// Saved beside the picture (".meta") so readers of a plate can tell heights from the picture.
#include <cstdint>
#include <limits>
#include <vector>

namespace stiltwork::preview {

struct PixAttr {
    std::vector<float> Elevs;  // row-major, Dx × Dy; 0 where nothing was drawn
    int Dx = 0;
    int Dy = 0;
    float ElevMax = std::numeric_limits<float>::lowest();  // highest value written
};

PixAttr NewPixAttr(int dx, int dy);

// The rectangle [x0, x1) × [y0, y1) as a map of its own, with the same ElevMax. The rectangle
// must be non-empty and inside the map, else Error "crop dimensions are not valid".
PixAttr Crop(const PixAttr& attr, int x0, int y0, int x1, int y1);

}  // namespace stiltwork::preview
