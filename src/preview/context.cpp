/*
 * Draws triangles into a colour buffer, a depth buffer and a height map. DrawTriangles deals them
 * out to threads; each thread runs DrawTriangle, which projects the corners through the shader and
 * drops culled or unusable triangles, and Rasterize then walks the covered pixels row by row. The
 * workers share the buffers under the pixel locks and the highest Z through an atomic. Shader and
 * the drawing switches are read without a lock, so they must be set before DrawTriangles and left
 * alone until it returns.
 */
#include "preview/context.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>

#include "core/log.hpp"

namespace stiltwork::preview {

using geometry::VectorW;
using geometry::Vertex;

namespace {

// A triangle whose scan finds this many outside pixels is broken (non-numbers that slipped
// through); its row is abandoned rather than walked for ever.
constexpr std::uint64_t kMaxOutsidePixels = 10'000'000;

// x' = (x + 1)·W/2, y' = (1 − y)·H/2, z' = (z + 1)/2: row 0 is the top of the picture.
geometry::Matrix ScreenMatrix(int w, int h) {
    float hw = static_cast<float>(w) / 2, hh = static_cast<float>(h) / 2;
    return {hw, 0, 0, hw, 0, -hh, 0, hh, 0, 0, 0.5f, 0.5f, 0, 0, 0, 1};
}

// Rasterize casts screen coordinates to int, which is undefined for infinities and NaN, so such
// corners must be stopped first.
bool Finite(Vertex v) { return std::isfinite(v.X) && std::isfinite(v.Y) && std::isfinite(v.Z); }

// Straight-alpha "over": src drawn on top of dst.
void BlendOver(std::uint8_t* dst, const std::array<std::uint8_t, 4>& src) {
    float sa = src[3] / 255.0f, da = dst[3] / 255.0f;
    // White at alpha 51 (0.2) over opaque black gives oa = 1 and channels of about 51; dividing by
    // oa keeps the result straight alpha.
    float oa = sa + da * (1 - sa);
    if (oa <= 0) {
        dst[0] = dst[1] = dst[2] = dst[3] = 0;
        return;
    }
    for (int c = 0; c < 3; ++c) {
        float v = (src[c] * sa + dst[c] * da * (1 - sa)) / oa;
        dst[c] = static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f));
    }
    dst[3] = static_cast<std::uint8_t>(std::clamp(oa * 255, 0.0f, 255.0f));
}

}  // namespace

struct Context::ScreenVertex {
    Vertex screen;  // pixels, depth in 0..1
    float w;        // clip w, for perspective-correct interpolation
    Vertex world;
};

Context::Context(int width, int height)
    : Width(width),
      Height(height),
      BufferLen(static_cast<std::size_t>(width) * static_cast<std::size_t>(height)),
      Screen(ScreenMatrix(width, height)),
      PixElev(NewPixAttr(width, height)),
      elevMax_(std::numeric_limits<float>::lowest()) {
    // Sized here and not in the initialiser list: both vectors are declared before BufferLen,
    // which would still be unset when they were built.
    ColorBuffer.assign(BufferLen * 4, 0);
    DepthBuffer.assign(BufferLen, std::numeric_limits<float>::max());
}

std::unique_ptr<Context> NewContext(int width, int height) { return std::make_unique<Context>(width, height); }

void Context::RaiseElevMax(float z) {
    // A failed exchange reloads cur, so the loop ends when z is stored or another worker has
    // stored something at least as high.
    float cur = elevMax_.load(std::memory_order_relaxed);
    while (z > cur && !elevMax_.compare_exchange_weak(cur, z, std::memory_order_relaxed)) {
    }
}

std::pair<std::uint64_t, std::uint64_t> Context::DrawTriangles(const geometry::Tris& tris) {
    RasterizeInfo results[kWorkers];
    std::vector<std::thread> workers;
    const std::uint32_t n = tris.Count();
    for (int k = 0; k < kWorkers; ++k) {
        if (IsTerminated()) break;
        workers.emplace_back([this, &tris, &results, k, n] {
            // With 10 triangles worker 1 draws 1, 5 and 9. Each worker adds only to its own
            // results slot, so the sums need no lock.
            for (std::uint32_t i = static_cast<std::uint32_t>(k); i < n; i += kWorkers) {
                results[k] += DrawTriangle(tris.Vertex(i, 0), tris.Vertex(i, 1), tris.Vertex(i, 2));
            }
        });
    }
    // The threads hold a reference to results, so they must end before it is summed or leaves
    // scope.
    for (auto& t : workers) t.join();
    RasterizeInfo sum;
    for (const auto& r : results) sum += r;
    PixElev.ElevMax = elevMax_.load();
    return {sum.UpdatedPixels, sum.TotalPixels};
}

RasterizeInfo Context::DrawTriangle(Vertex v0, Vertex v1, Vertex v2) {
    const Vertex world[3] = {v0, v1, v2};
    ScreenVertex sv[3];
    Vertex ndc[3];
    for (int i = 0; i < 3; ++i) {
        VectorW clip = Shader->Vertex(world[i]);
        if (clip.Outside()) return {};  // no partial clipping: the whole triangle goes
        ndc[i] = clip.Vector().DivScalar(clip.W);
        sv[i] = {Screen.MulPosition(ndc[i]), clip.W, world[i]};
        if (!Finite(sv[i].screen) || !std::isfinite(clip.W)) return {};
    }
    // Judged before the screen mapping, which flips y and would reverse the winding. Corners
    // (0,0), (1,0), (0,1) give +1, counter-clockwise; zero area is dropped by both culling tests.
    float area = (ndc[1].X - ndc[0].X) * (ndc[2].Y - ndc[0].Y) - (ndc[2].X - ndc[0].X) * (ndc[1].Y - ndc[0].Y);
    if (FrontFace == Clockwise) area = -area;
    if (Cull == CullBack && area <= 0) return {};
    if (Cull == CullFront && area >= 0) return {};
    return Rasterize(sv, geometry::Normal(v0, v1, v2));
}

RasterizeInfo Context::Rasterize(const ScreenVertex (&v)[3], Vertex normal) {
    RasterizeInfo info;
    if (IsTerminated()) return info;
    const Vertex &a = v[0].screen, &b = v[1].screen, &c = v[2].screen;
    // Twice the signed screen area; the edge functions divided by it are the barycentric
    // weights, whatever the winding on screen.
    float area = (b.X - a.X) * (c.Y - a.Y) - (b.Y - a.Y) * (c.X - a.X);
    if (area == 0 || !std::isfinite(area)) return info;
    const float inv = 1 / area;
    // Weight i at (x, y) = (A_i·x + B_i·y + C_i) / area, over the edge opposite corner i.
    auto edge = [&](const Vertex& p, const Vertex& q) {
        return std::array<float, 3>{-(q.Y - p.Y) * inv, (q.X - p.X) * inv,
                                    ((q.Y - p.Y) * p.X - (q.X - p.X) * p.Y) * inv};
    };
    const std::array<float, 3> e[3] = {edge(b, c), edge(c, a), edge(a, b)};

    int x0 = static_cast<int>(std::floor(std::min({a.X, b.X, c.X})));
    int x1 = static_cast<int>(std::ceil(std::max({a.X, b.X, c.X})));
    int y0 = static_cast<int>(std::floor(std::min({a.Y, b.Y, c.Y})));
    int y1 = static_cast<int>(std::ceil(std::max({a.Y, b.Y, c.Y})));
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, Width - 1);
    y1 = std::min(y1, Height - 1);

    const float iw[3] = {1 / v[0].w, 1 / v[1].w, 1 / v[2].w};
    float localMax = std::numeric_limits<float>::lowest();
    std::uint64_t outside = 0;
    for (int y = y0; y <= y1; ++y) {
        const float py = static_cast<float>(y) + 0.5f;
        float px = static_cast<float>(x0) + 0.5f;
        float w[3];
        for (int i = 0; i < 3; ++i) w[i] = e[i][0] * px + e[i][1] * py + e[i][2];
        // Jump to where every weight can first be non-negative; a weight that is negative and
        // does not grow along the row leaves the row empty.
        int skip = 0;
        bool empty = false;
        for (int i = 0; i < 3; ++i) {
            if (w[i] >= 0) continue;
            if (e[i][0] <= 0) {
                empty = true;
                break;
            }
            // The largest skip wins because all three weights must be non-negative. At −0.35
            // growing by 0.1, ceil(3.5) − 1 = 3: the scan starts one pixel early, at −0.05, which
            // leaves room for rounding.
            skip = std::max(skip, static_cast<int>(std::ceil(-w[i] / e[i][0])) - 1);
        }
        if (empty) continue;
        skip = std::max(skip, 0);
        int x = x0 + skip;
        px = static_cast<float>(x) + 0.5f;
        for (int i = 0; i < 3; ++i) w[i] = e[i][0] * px + e[i][1] * py + e[i][2];
        bool found = false;
        for (; x <= x1; ++x, w[0] += e[0][0], w[1] += e[1][0], w[2] += e[2][0]) {
            if (w[0] < 0 || w[1] < 0 || w[2] < 0) {
                // A triangle is convex, so the first outside pixel after a covered one ends the
                // row.
                if (found) break;
                if (++outside > kMaxOutsidePixels) {
                    log::Add("3D Preview", log::Error, "Infinitive loop", y0, y1, y);
                    break;
                }
                continue;
            }
            found = true;
            ++info.TotalPixels;
            // Depth after the divide by w is linear on screen, so the plain weights serve; world
            // positions need the correction below.
            const float z = w[0] * a.Z + w[1] * b.Z + w[2] * c.Z;
            const std::size_t idx =
                static_cast<std::size_t>(y) * static_cast<std::size_t>(Width) + static_cast<std::size_t>(x);
            // Held from the depth test to the last write; otherwise two workers could both pass
            // the test and the farther surface could be written last.
            std::lock_guard hold(locks_[static_cast<std::size_t>(x + y) % kPixelLocks]);
            if (ReadDepth && DepthBuffer[idx] < z + DepthBias) continue;
            float p[3], sum = 0;
            // Midway between corners of w 1 and 3, the products are 0.5 and 0.167, so the shares
            // are 0.75 and 0.25: the nearer corner weighs more.
            for (int i = 0; i < 3; ++i) sum += (p[i] = w[i] * iw[i]);
            Vertex pos{0, 0, 0};
            for (int i = 0; i < 3; ++i) pos.AddInPlace(v[i].world.MulScalar(p[i] / sum));
            Color color = Shader->Fragment(pos, normal);
            // Left before any write, so a discarded fragment neither hides what lies behind it nor
            // changes the height map.
            if (color == Discard) continue;
            if (WriteDepth) DepthBuffer[idx] = z;
            if (WriteColor) {
                std::uint8_t* px8 = &ColorBuffer[idx * 4];
                auto rgba = color.NRGBA();
                if (AlphaBlend && color.A < 1) {
                    BlendOver(px8, rgba);
                } else {
                    std::copy(rgba.begin(), rgba.end(), px8);
                }
            }
            PixElev.Elevs[idx] = pos.Z;
            localMax = std::max(localMax, pos.Z);
            ++info.UpdatedPixels;
        }
    }
    // Once per triangle, to spare the shared atomic; with nothing drawn localMax is still the
    // lowest float and changes nothing.
    RaiseElevMax(localMax);
    return info;
}

}  // namespace stiltwork::preview
