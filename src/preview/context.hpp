#pragma once
// The software rasteriser of preview pictures: a colour buffer (8-bit straight-alpha RGBA), a
// depth buffer and a height map, drawn into by four workers at once. Pixel updates are
// serialised by 256 striped locks, (row + column) mod 256, so neighbouring pixels of one
// triangle rarely wait for each other while two workers never race on one pixel.
//
//   auto ctx = NewContext(3200, 1600);
//   ctx->Shader = &shader;
//   auto [updated, total] = ctx->DrawTriangles(tris);
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "geometry/matrix.hpp"
#include "geometry/tris.hpp"
#include "geometry/vertex.hpp"
#include "preview/color.hpp"
#include "preview/pixel_grid.hpp"
#include "preview/shader.hpp"

namespace stiltwork::preview {

enum FrontFace : std::uint8_t { Clockwise = 1, CounterClockwise = 2 };
enum Cull : std::uint8_t { CullNone = 1, CullFront = 2, CullBack = 3 };

struct RasterizeInfo {
    std::uint64_t TotalPixels = 0;    // covered pixels inside the buffer
    std::uint64_t UpdatedPixels = 0;  // pixels that were written

    RasterizeInfo& operator+=(const RasterizeInfo& o) {
        TotalPixels += o.TotalPixels;
        UpdatedPixels += o.UpdatedPixels;
        return *this;
    }
};

// Stops the rasterisers of one render: set by its caller when the render takes too long, read
// before every triangle and before each worker starts.
using StopFlag = std::shared_ptr<std::atomic<bool>>;

inline constexpr int kWorkers = 4;
inline constexpr int kPixelLocks = 256;

class Context {
  public:
    Context(int width, int height);

    int Width, Height;
    std::vector<std::uint8_t> ColorBuffer;  // RGBA, straight alpha, all zero at first
    std::vector<float> DepthBuffer;         // largest float32 at first
    std::size_t BufferLen;
    Color ClearColor{0, 0, 0, 0};
    const preview::Shader* Shader = nullptr;
    bool ReadDepth = true, WriteDepth = true, WriteColor = true, AlphaBlend = true;
    preview::FrontFace FrontFace = CounterClockwise;
    preview::Cull Cull = CullBack;
    float LineWidth = 2;
    float DepthBias = 0;
    geometry::Matrix Screen;
    PixAttr PixElev;  // its ElevMax is brought up to date when DrawTriangles returns

    // Splits the triangles round-robin over four workers and waits for them; returns
    // (updated, total) pixels, (0, 0) when stopped before any worker began.
    std::pair<std::uint64_t, std::uint64_t> DrawTriangles(const geometry::Tris& tris);
    // One triangle; dropped whole when a corner lies outside the clip volume or it faces away.
    RasterizeInfo DrawTriangle(geometry::Vertex v0, geometry::Vertex v1, geometry::Vertex v2);

    // The stop flag is shared with whoever may end this render early.
    void SetStopFlag(StopFlag flag) { stop_ = std::move(flag); }
    void Terminate(bool flag) { stop_->store(flag, std::memory_order_relaxed); }
    bool IsTerminated() const { return stop_->load(std::memory_order_relaxed); }

  private:
    struct ScreenVertex;
    RasterizeInfo Rasterize(const ScreenVertex (&v)[3], geometry::Vertex normal);
    void RaiseElevMax(float z);

    StopFlag stop_ = std::make_shared<std::atomic<bool>>(false);
    std::atomic<float> elevMax_;
    std::array<std::mutex, kPixelLocks> locks_;
};

std::unique_ptr<Context> NewContext(int width, int height);

}  // namespace stiltwork::preview
