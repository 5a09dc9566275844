/*
 * Lets workers that render neighbouring layers exchange maps of lit pixels, then fades light into
 * pixels that the next layer lights and this one does not. Apply publishes its own map, waits for
 * the successor's, takes it and passes both to RaiseRamps. mu_ guards the layer range, the entries
 * and the wait hooks, while maps are built and ramps drawn outside it. A layer within the range
 * set by Reset must end in Apply or Skip, or its predecessor waits until the job is killed.
 */
#include "slicer/effects/anti_alias.hpp"

#include <algorithm>
#include <chrono>

namespace stiltwork::slicer::aa {

namespace {

// Writes the fading ramp from `start` towards `end` (inclusive) with the given pixel step:
// defColor, then two thirds of each value, ending after the first value whose third is below 25.
void Ramp(std::uint8_t* overlay, long start, long end, long step, std::uint8_t defColor) {
    // With defColor 210 the values are 210, 140, 92 and 60, and it stops there because 60 / 3 = 20
    // is below 25. Taking the maximum keeps the brighter value where two ramps overlap.
    unsigned v = defColor;
    for (long p = start;; p += step) {
        overlay[p] = std::max<std::uint8_t>(overlay[p], std::uint8_t(v));
        if (v / 3 < 25 || p == end) return;
        v = v / 3 * 2;
    }
}

}  // namespace

AntiAlias::AntiAlias(int w, int h, int layers, int colorKey, std::uint8_t colorVal, std::function<bool()> killed)
    : ColorKey(colorKey),
      ColorVal(colorVal),
      W(w),
      H(h),
      defColor_(std::uint8_t(colorVal / 6 * 5)),
      killed_(std::move(killed)) {
    Reset(1, layers);
}

void AntiAlias::Reset(int first, int last) {
    std::lock_guard lock(mu_);
    first_ = std::max(first, 1);
    last_ = last;
    entries_.assign(last_ >= first_ ? size_t(last_ - first_ + 1) : 0, Entry{});
    // Waiters must look again: a layer that now falls outside the range counts as ready.
    cv_.notify_all();
}

void AntiAlias::SetWaitHooks(std::function<void()> beforeWait, std::function<void()> afterWait) {
    std::lock_guard lock(mu_);
    beforeWait_ = std::move(beforeWait);
    afterWait_ = std::move(afterWait);
}

int AntiAlias::FirstLayer() const {
    std::lock_guard lock(mu_);
    return first_;
}

int AntiAlias::LastLayer() const {
    std::lock_guard lock(mu_);
    return last_;
}

AntiAlias::Entry* AntiAlias::EntryOf(int layer) {
    if (layer < first_ || layer > last_) return nullptr;
    // The pointer is good only while mu_ is held, as Reset replaces the entries.
    return &entries_[size_t(layer - first_)];
}

void AntiAlias::Publish(int layer, Map lit) {
    std::lock_guard lock(mu_);
    Entry* e = EntryOf(layer);
    if (e == nullptr) return;
    e->lit = std::move(lit);
    // Kept apart from lit because a skipped layer is ready with a null map.
    e->ready = true;
    cv_.notify_all();
}

bool AntiAlias::WaitReady(int layer, std::unique_lock<std::mutex>& lock) {
    auto ready = [&] {
        Entry* e = EntryOf(layer);
        return e == nullptr || e->ready;
    };
    if (ready()) return true;
    // Copied under the lock, since SetWaitHooks may replace them; they run without mu_ so that
    // other layers can publish meanwhile.
    auto before = beforeWait_;
    auto after = afterWait_;
    lock.unlock();
    if (before) before();
    lock.lock();
    bool killed = false;
    while (!ready()) {
        lock.unlock();
        killed = killed_ && killed_();
        lock.lock();
        if (killed) break;
        // The timeout keeps killed_ polled even when no layer publishes.
        cv_.wait_for(lock, std::chrono::milliseconds(50));
    }
    lock.unlock();
    // Also reached after a kill, so beforeWait is still paired with afterWait.
    if (after) after();
    lock.lock();
    return !killed;
}

void AntiAlias::Skip(int layer) { Publish(layer, nullptr); }

void AntiAlias::Apply(int layer, std::span<std::uint8_t> pixels) {
    if (killed_ && killed_()) return;
    {
        std::lock_guard lock(mu_);
        if (EntryOf(layer) == nullptr) return;
    }
    auto thisLit = std::make_shared<const std::vector<std::uint8_t>>(LitMap(pixels, W, H, ColorKey, ColorVal));
    // Publishing has to come before waiting: layer 5 then needs only layer 6's map and not the end
    // of layer 6's own wait for layer 7.
    Publish(layer, thisLit);

    Map nextLit;
    {
        std::unique_lock lock(mu_);
        if (layer >= last_) return;
        if (!WaitReady(layer + 1, lock)) return;
        // Looked up again because the lock was released during the wait and Reset may have run.
        Entry* next = EntryOf(layer + 1);
        if (next == nullptr) return;
        // Only this layer ever reads the successor's map: hand it over and let it go after use.
        nextLit = std::move(next->lit);
    }
    if (nextLit) RaiseRamps(pixels, W, H, *thisLit, *nextLit, defColor_);
}

std::vector<std::uint8_t> LitMap(std::span<const std::uint8_t> pixels, int w, int h, int colorKey,
                                 std::uint8_t colorVal) {
    const size_t n = size_t(std::max(w, 0)) * size_t(std::max(h, 0));
    std::vector<std::uint8_t> lit(n, 0);
    const size_t have = std::min(n, pixels.size() / 4);
    const std::uint8_t* p = pixels.data() + colorKey;
    for (size_t i = 0; i < have; ++i) lit[i] = p[4 * i] == colorVal;
    return lit;
}

void RaiseRamps(std::span<std::uint8_t> pixels, int w, int h, const std::vector<std::uint8_t>& thisLit,
                const std::vector<std::uint8_t>& nextLit, std::uint8_t defColor) {
    if (w < 3 || h < 3) return;
    const size_t n = size_t(w) * size_t(h);
    if (thisLit.size() < n || nextLit.size() < n) return;
    std::vector<std::uint8_t> overlay(n, 0);
    const std::uint8_t* self = thisLit.data();
    const std::uint8_t* next = nextLit.data();
    auto runPixel = [&](size_t i) { return next[i] && !self[i]; };
    bool any = false;

    // Rows: a run is ended by the first pixel that is not a run pixel.
    for (long y = 1; y <= h - 2; ++y) {
        const long row = y * w;
        long start = -1;
        for (long x = 1; x <= w - 2; ++x) {
            const long i = row + x;
            if (runPixel(size_t(i))) {
                if (start < 0) start = x;
                continue;
            }
            if (start < 0) continue;
            const long len = x - start;
            if (len > 2) {
                // With defColor 210 and a run at x = 10 to 14 whose neighbours 9 and 15 are both
                // lit in this layer, the two ramps leave 210, 140, 92, 140, 210. A side whose
                // neighbour is unlit in this layer starts no ramp.
                if (self[i]) Ramp(overlay.data(), i - 1, row + start, -1, defColor), any = true;
                if (self[row + start - 1]) Ramp(overlay.data(), row + start, i - 1, 1, defColor), any = true;
            }
            start = -1;
        }
    }

    // Columns, swept row by row with one open run per column so the image is read in order.
    std::vector<int> start(size_t(w), -1);
    for (long y = 1; y <= h - 2; ++y) {
        const long row = y * w;
        for (long x = 1; x <= w - 2; ++x) {
            const long i = row + x;
            int& s = start[size_t(x)];
            if (runPixel(size_t(i))) {
                if (s < 0) s = int(y);
                continue;
            }
            if (s < 0) continue;
            const long len = y - s;
            if (len >= 2) {
                // Runs start at row 1 at the earliest, so first - w stays inside the image.
                const long first = long(s) * w + x;
                if (self[i]) Ramp(overlay.data(), i - w, first, -w, defColor), any = true;
                if (self[first - w]) Ramp(overlay.data(), first, i - w, w, defColor), any = true;
            }
            s = -1;
        }
    }
    if (!any) return;

    const size_t have = std::min(n, pixels.size() / 4);
    for (size_t i = 0; i < have; ++i) {
        const std::uint8_t o = overlay[i];
        if (o == 0) continue;
        std::uint8_t* px = pixels.data() + 4 * i;
        // Raising to the maximum cannot darken a pixel, and the fourth byte is left alone.
        for (int c = 0; c < 3; ++c) px[c] = std::max(px[c], o);
    }
}

}  // namespace stiltwork::slicer::aa
