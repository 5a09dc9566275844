/*
 * Turns a mesh into a saved picture and height map. Render wraps Draw and logs what it throws;
 * Draw reserves memory from a process-wide budget, aims the camera, rasterises, and passes the
 * result to SavePreview, which crops and writes. RenderWithTimeout runs the same path on its own
 * thread and ends it through a stop flag, which is read while waiting for memory, while drawing,
 * and before saving.
 */
#include "preview/render.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <thread>

#include "core/error.hpp"
#include "core/log.hpp"
#include "geometry/matrix.hpp"
#include "io/image/image.hpp"
#include "io/image/layer_files.hpp"
#include "preview/shader.hpp"

namespace stiltwork::preview {

using geometry::Vertex;

namespace {

constexpr int kDefaultWidth = 200;
constexpr int kDefaultHeight = 100;
constexpr float kFieldOfView = 25;                       // degrees, vertical
// Half of kFieldOfView; the two must change together, or the camera distance no longer fits the
// projection.
constexpr double kHalfFieldOfView = 0.2181661564992912;  // 12.5° in radians
constexpr std::chrono::seconds kStopGrace{2};

struct Camera {
    Vertex eye;
    geometry::Matrix matrix;  // projection × view
};

// Far enough that the model's largest extent fills the field of view.
Camera PlaceCamera(const geometry::Boundaries& box, int width, int height, Position position) {
    // A longest axis of 100 gives d = 100 / (2 × 0.2217), about 225.5, with clip planes at about
    // 22.6 and 2255.
    float d = static_cast<float>(box.LongestAxis() / (2 * std::tan(kHalfFieldOfView)));
    Vertex center = box.Center();
    // The side view looks level at the centre; the raised eye's height d is an absolute Z, not an
    // offset from the box.
    Vertex eye = position == SideView ? Vertex{center.X, box.YMin + d, center.Z} : Vertex{center.X, box.YMin + d, d};
    geometry::Matrix view = geometry::LookAt(eye, center, {0, 0, 1});
    float aspect = static_cast<float>(width) / static_cast<float>(height);
    geometry::Matrix projection = geometry::Perspective(kFieldOfView, aspect, d / 10, 10 * d);
    return {eye, projection.Mul(view)};
}

// The rectangle of pixels with non-zero alpha, half open; empty when there are none.
io::Rect Trim(const Context& ctx) {
    // Starts inverted so the first visible pixel sets every side: one pixel at (5, 7) gives
    // columns 5 to 6 and rows 7 to 8, ends excluded.
    io::Rect r{ctx.Width, ctx.Height, 0, 0};
    for (int y = 0; y < ctx.Height; ++y) {
        const std::uint8_t* row = &ctx.ColorBuffer[static_cast<std::size_t>(y) * ctx.Width * 4];
        for (int x = 0; x < ctx.Width; ++x) {
            if (row[4 * x + 3] == 0) continue;
            r.X0 = std::min(r.X0, x);
            r.X1 = std::max(r.X1, x + 1);
            r.Y0 = std::min(r.Y0, y);
            r.Y1 = y + 1;
        }
    }
    if (r.Empty()) return {};
    return r;
}

io::Image CropPicture(const Context& ctx, const io::Rect& r) {
    io::Image img = io::NewImage(io::ColorModel::NRGBA, {0, 0, r.Dx(), r.Dy()});
    for (int y = r.Y0; y < r.Y1; ++y) {
        auto src = ctx.ColorBuffer.begin() + (static_cast<std::ptrdiff_t>(y) * ctx.Width + r.X0) * 4;
        std::copy(src, src + r.Dx() * 4, img.Pix.begin() + static_cast<std::ptrdiff_t>(y - r.Y0) * img.Stride);
    }
    return img;
}

// Heights and picture are cut by one rectangle, so their pixels correspond. An empty picture fails
// in Crop, and a failed height map leaves the picture unsaved.
void SavePreview(const Context& ctx, const std::string& path, const io::Remote& remote) {
    io::Rect r = Trim(ctx);
    PixAttr heights;
    try {
        heights = Crop(ctx.PixElev, r.X0, r.Y0, r.X1, r.Y1);
    } catch (const Error& e) {
        Fail("pixel crop failed: {}", e.what());
    }
    try {
        io::SaveElevation(path, heights.Elevs, remote);
    } catch (const std::exception& e) {
        Fail("elevation save failed: {}", e.what());
    }
    try {
        io::SaveImage(path, CropPicture(ctx, r), remote);
    } catch (const std::exception& e) {
        Fail("image save failed: {}", e.what());
    }
}

// Colour, depth and heights per rendered pixel, plus the cropped heights and picture.
constexpr std::uint64_t kBytesPerPixel = 4 + 4 + 4 + 4 + 4;

// The bytes of the renders running now, out of kMemoryBudget.
class Budget {
  public:
    // Waits until `bytes` fit beside the running renders; false when stop was set first.
    bool Take(std::uint64_t bytes, const StopFlag& stop) {
        std::unique_lock hold(m_);
        // A request above the whole budget would never fit, so Draw refuses it first.
        while (used_ + bytes > kMemoryBudget) {
            if (stop && stop->load()) return false;
            // Setting stop does not signal freed_, so the wait wakes every 100 ms to look at the
            // flag.
            freed_.wait_for(hold, std::chrono::milliseconds(100));
        }
        used_ += bytes;
        return true;
    }
    void Give(std::uint64_t bytes) {
        {
            std::lock_guard hold(m_);
            used_ -= bytes;
        }
        // Waiters need different amounts, so all are woken to check whether theirs now fits.
        freed_.notify_all();
    }

  private:
    std::mutex m_;
    std::condition_variable freed_;
    std::uint64_t used_ = 0;
};

Budget& RenderBudget() {
    static Budget budget;
    return budget;
}

void Draw(const geometry::Tris& tris, const geometry::Boundaries& box, int width, int height, const std::string& path,
          const std::string& colour, Position position, const io::Remote& remote, StopFlag stop, int scale) {
    const int s = scale > 0 ? scale : Scale();
    if (width <= 0 || height <= 0) {
        width = kDefaultWidth;
        height = kDefaultHeight;
    }
    const std::uint64_t bytes = RenderBytes(width, height, s);
    if (bytes > kMemoryBudget) {
        Fail("a preview of {} × {} pixels needs {} MB, more than the {} MB previews may use", width, height,
             bytes >> 20, kMemoryBudget >> 20);
    }
    if (!RenderBudget().Take(bytes, stop)) {
        log::Add("Preview", log::Warning, "3D preview stopped before it was finished", path);
        return;
    }
    // Returns the share on every way out, exceptions included. Declared before ctx, so the buffers
    // are freed before their bytes are offered to another render.
    struct Release {
        std::uint64_t bytes;
        ~Release() { RenderBudget().Give(bytes); }
    } release{bytes};
    Camera camera = PlaceCamera(box, width, height, position);
    PhongShader shader;
    shader.Matrix = camera.matrix;
    shader.CameraPosition = camera.eye;
    if (!colour.empty()) shader.ObjectColor = HexColor(colour);

    auto ctx = NewContext(s * width, s * height);
    ctx->SetStopFlag(stop);
    ctx->Shader = &shader;
    ctx->DrawTriangles(tris);
    // A stopped DrawTriangles returns normally with a partial picture, so the flag decides whether
    // to save.
    if (ctx->IsTerminated()) {
        log::Add("Preview", log::Warning, "3D preview stopped before it was finished", path);
        return;
    }
    try {
        SavePreview(*ctx, path, remote);
    } catch (const Error& e) {
        log::Add("Preview", log::Error, "Save failed", e.what());
    }
}

// Signalled once by the render thread when it ends.
struct Completion {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;

    void Set() {
        std::lock_guard hold(m);
        done = true;
        cv.notify_all();
    }
    template <class Duration>
    bool WaitFor(Duration d) {
        std::unique_lock hold(m);
        return cv.wait_for(hold, d, [&] { return done; });
    }
};

}  // namespace

int Scale() {
#if defined(__aarch64__) || defined(__arm__)
    return 8;
#else
    return 16;
#endif
}

std::uint64_t RenderBytes(int width, int height, int scale) {
    // The same substitution as in Draw, or the reservation would not match the canvas: 300 × 0
    // counts as 200 × 100.
    if (width <= 0 || height <= 0) {
        width = kDefaultWidth;
        height = kDefaultHeight;
    }
    // Past any budget; keeps the product below from overflowing.
    if (width > (1 << 20) || height > (1 << 20) || scale > 64) return std::numeric_limits<std::uint64_t>::max();
    const std::uint64_t s = static_cast<std::uint64_t>(scale > 0 ? scale : Scale());
    // 400 × 300 at scale 2 needs 9.6 million bytes. At the limits above the product is 2^52 × 20,
    // which fits 64 bits.
    return s * s * static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) * kBytesPerPixel;
}

std::uint64_t MaxPixels() {
    const std::uint64_t s = static_cast<std::uint64_t>(Scale());
    // At the default scale; with scale 16 this is 805306368 / 5120, rounded down to 157286 pixels.
    return kMemoryBudget / (s * s * kBytesPerPixel);
}

void Render(const geometry::Tris& tris, const geometry::Boundaries& box, int width, int height, const std::string& path,
            const std::string& colour, Position position, const io::Remote& remote, StopFlag stop, int scale) {
    // Context reads the flag without a null check, so a caller that passes none gets a private
    // one.
    if (!stop) stop = std::make_shared<std::atomic<bool>>(false);
    // Failures are caught here because on the thread of RenderWithTimeout an uncaught exception
    // would end the process.
    try {
        Draw(tris, box, width, height, path, colour, position, remote, std::move(stop), scale);
    } catch (const std::exception& e) {
        log::Add("Preview", log::Error, "3D preview generator has been failed and terminated", e.what());
    } catch (...) {
        log::Add("Preview", log::Error, "3D preview generator has been failed and terminated", "unknown failure");
    }
}

void Render(const geometry::Tris& tris, const geometry::Boundaries& box, int width, int height, const std::string& path,
            const std::string& colour, Position position, const io::Remote& remote) {
    Render(tris, box, width, height, path, colour, position, remote, nullptr);
}

bool RenderWithTimeout(double seconds, std::shared_ptr<const geometry::Tris> tris, const geometry::Boundaries& box,
                       int width, int height, const std::string& path, const std::string& colour, Position position,
                       const io::Remote& remote, int scale) {
    auto stop = std::make_shared<std::atomic<bool>>(false);
    auto done = std::make_shared<Completion>();
    // Everything is captured by value because the thread can outlive this call and its arguments.
    std::thread([=] {
        Render(*tris, box, width, height, path, colour, position, remote, stop, scale);
        done->Set();
    }).detach();
    auto limit = std::chrono::duration<double>(std::max(seconds, 0.0));
    // The limit includes time spent waiting for memory. True means the render ended, even if it
    // failed and only logged.
    if (done->WaitFor(limit)) return true;
    stop->store(true);
    done->WaitFor(kStopGrace);
    log::Add("Preview", log::Warning, "3D preview took too long", path);
    return false;
}

}  // namespace stiltwork::preview
