#pragma once
// Preview pictures of meshes: a shaded perspective view rendered in software at 16 times the
// requested size by default (an anti-aliasing margin and a fine height map; plate pictures use
// a smaller scale, kPlateScale), cropped to the model, and
// saved as a PNG with its height map beside it (path + ".meta").
//
//   preview::Render(tris, box, 200, 100, "/tmp/plate/3d.png", "#CCCCCC", 0, {});
//   bool made = preview::RenderWithTimeout(30, shared_tris, box, w, h, path, colour, 0, {});
#include <cstdint>
#include <memory>
#include <string>

#include "geometry/boundaries.hpp"
#include "geometry/tris.hpp"
#include "io/image/layer_files.hpp"
#include "preview/context.hpp"

namespace stiltwork::preview {

// 1 = side view; any other value = raised view.
using Position = std::uint8_t;
inline constexpr Position SideView = 1;

// Each picture pixel is rendered as Scale × Scale pixels.
int Scale();

// The plate's picture, drawn by every slice job, is shown in a frame a few hundred pixels wide
// and carried into print files as their thumbnail, which printers show at a few hundred pixels
// too. Twice the machine's preview size serves both, and its canvas (colour, depth and heights
// of 800 × 600 pixels for a 400 × 300 preview: under 10 MB) stays beside the layer images
// instead of outweighing them 30 times over, as the default scale's canvas would.
inline constexpr int kPlateScale = 2;

// Renders hold their buffers (colour, depth, heights and the cropped copies) within one
// process-wide budget: a render waits until its share is free (or it is told to stop), and a
// picture too large for the whole budget is refused with an Error before anything is allocated.
inline constexpr std::uint64_t kMemoryBudget = 768ull << 20;
// Bytes a render of a width × height picture holds while it runs (0 × 0 is the default size), at
// the given scale (0: Scale()).
std::uint64_t RenderBytes(int width, int height, int scale = 0);
// The largest width × height a render may have.
std::uint64_t MaxPixels();

// Renders, crops and saves; errors are logged ("Save failed", module "Preview"), not returned.
// A width or height of 0 renders 200 × 100. With a remote address the picture and its height
// map are posted to remote + path instead of being written.
void Render(const geometry::Tris& tris, const geometry::Boundaries& box, int width, int height, const std::string& path,
            const std::string& colour, Position position, const io::Remote& remote);
// The same, ending early when stop is set; a render that was stopped saves nothing, so a
// half-drawn picture never replaces or stands in for a whole one. `scale` (0: Scale()) is the
// number of rendered pixels per picture pixel in each direction; the picture is saved at it.
void Render(const geometry::Tris& tris, const geometry::Boundaries& box, int width, int height, const std::string& path,
            const std::string& colour, Position position, const io::Remote& remote, StopFlag stop, int scale = 0);

// Runs Render on a thread of its own and waits at most `seconds`: true when it finished. On
// the deadline that render alone is told to stop, and the call returns false once it has
// stopped or 2 more seconds have passed. The thread keeps the triangles alive until it ends.
bool RenderWithTimeout(double seconds, std::shared_ptr<const geometry::Tris> tris, const geometry::Boundaries& box,
                       int width, int height, const std::string& path, const std::string& colour, Position position,
                       const io::Remote& remote, int scale = 0);

}  // namespace stiltwork::preview
