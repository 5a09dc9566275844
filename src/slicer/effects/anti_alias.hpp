#pragma once
// Between-layer anti-aliasing: where the next layer reaches further out than this one, this
// layer gets a fading partial exposure just outside its outline, so that the steps of a shallow
// slope print smoother.
//
// The coordinator couples neighbouring layers rendered by different workers: layer N needs
// layer N+1's lit pixels before it can finish. Each layer publishes an immutable map of its lit
// pixels; the map lives until its predecessor has read it, so a worker never has to wait for
// another worker to finish with its own image buffer.
#include "slicer/effects/pixels.hpp"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace stiltwork::slicer::aa {

class AntiAlias {
  public:
    int ColorKey = 2;             // the tested byte of a pixel
    std::uint8_t ColorVal = 255;  // the value that marks a lit pixel
    int W = 0, H = 0;             // image size in 4-byte pixels

    // colorVal is the fill colour's tested component; the ramps start at colorVal / 6 × 5.
    // `killed` is polled while a layer waits, so a killed job never leaves a worker blocked.
    AntiAlias(int w, int h, int layers, int colorKey, std::uint8_t colorVal, std::function<bool()> killed);

    // Sizes the coordinator for the layers actually rendered, first to last inclusive: the
    // layer count may change after the engine is made (multi-thickness, adaptive heights) and
    // layers below the start layer are never rendered, so the first rendered layer has no
    // predecessor to wait for.
    void Reset(int first, int last);

    // Called around every blocking wait, so a waiting worker can give its seat in the worker
    // limiter to the successor it waits for.
    void SetWaitHooks(std::function<void()> beforeWait, std::function<void()> afterWait);

    // Publishes this layer's lit pixels, waits for the next layer's, and raises this image's
    // colour bytes with the ramps. Returns at once when the job is killed or the layer is not
    // coordinated.
    void Apply(int layer, std::span<std::uint8_t> pixels);
    // A layer that produced no image (nothing drawn, or its canvas failed): its neighbours go on
    // as if it had no lit pixel.
    void Skip(int layer);

    std::uint8_t DefColor() const { return defColor_; }
    int FirstLayer() const;
    int LastLayer() const;

  private:
    using Map = std::shared_ptr<const std::vector<std::uint8_t>>;
    struct Entry {
        bool ready = false;
        Map lit;
    };
    Entry* EntryOf(int layer);  // under mu_
    void Publish(int layer, Map lit);
    bool WaitReady(int layer, std::unique_lock<std::mutex>& lock);

    std::uint8_t defColor_;
    std::function<bool()> killed_;
    std::function<void()> beforeWait_, afterWait_;
    mutable std::mutex mu_;
    std::condition_variable cv_;
    int first_ = 1, last_ = 0;
    std::vector<Entry> entries_;
};

// One lit flag per pixel: the byte at colorKey equals colorVal.
std::vector<std::uint8_t> LitMap(std::span<const std::uint8_t> pixels, int w, int h, int colorKey,
                                 std::uint8_t colorVal);

// Builds the ramp overlay from this layer's and the next layer's lit maps and raises this
// image's first three bytes to it. Runs are pixels lit in the next layer and not in this one;
// rows need runs of more than 2 pixels, columns of 2 or more.
void RaiseRamps(std::span<std::uint8_t> pixels, int w, int h, const std::vector<std::uint8_t>& thisLit,
                const std::vector<std::uint8_t>& nextLit, std::uint8_t defColor);

}  // namespace stiltwork::slicer::aa
