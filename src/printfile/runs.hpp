#pragma once
// Walks an image's pixels as runs of equal bytes. Layer images are mostly long flat runs, so
// the walk compares eight pixels at a time inside a run; every run-length coder of the library
// builds on it.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <span>

#include "printfile/image.hpp"

namespace stiltwork::printfile {

// Calls fn(value, length) for each maximal run of equal bytes, in order.
template <class Fn>
void ForEachRun(std::span<const std::uint8_t> pixels, Fn&& fn) {
    const std::uint8_t* p = pixels.data();
    const size_t n = pixels.size();
    size_t i = 0;
    while (i < n) {
        const std::uint8_t value = p[i];
        const std::uint64_t pattern = 0x0101010101010101ull * value;
        size_t j = i + 1;
        bool ended = false;
        while (j + 8 <= n) {
            std::uint64_t word;
            std::memcpy(&word, p + j, 8);
            if (const std::uint64_t differs = word ^ pattern; differs != 0) {
                // The first byte that differs ends the run: found from the word, without a
                // byte loop whose exit the processor mispredicts at every short run of an edge.
                if constexpr (std::endian::native == std::endian::little) {
                    j += static_cast<size_t>(std::countr_zero(differs)) / 8;
                    ended = true;
                }
                break;
            }
            j += 8;
        }
        if (!ended)
            while (j < n && p[j] == value) ++j;
        fn(value, static_cast<std::uint64_t>(j - i));
        i = j;
    }
}

// Merges the runs of ForEachRun whose bytes map to the same code: fn(code, length).
template <class Code, class Fn>
void ForEachCodeRun(std::span<const std::uint8_t> pixels, Code&& code, Fn&& fn) {
    bool open = false;
    std::uint8_t current = 0;
    std::uint64_t length = 0;
    ForEachRun(pixels, [&](std::uint8_t value, std::uint64_t n) {
        const std::uint8_t c = code(value);
        if (open && c == current) {
            length += n;
            return;
        }
        if (open) fn(current, length);
        open = true;
        current = c;
        length = n;
    });
    if (open) fn(current, length);
}

// The stretches of one row's marks (GrayImage::litStretches) from x0 to x1: fn(from, to) for
// each stretch of marked pixels, held to [x0, x1), in order.
template <class Fn>
void ForEachMarkedSpan(const std::uint64_t* marks, size_t x0, size_t x1, Fn&& fn) {
    constexpr size_t kStretch = GrayImage::kStretch;
    for (size_t s = x0 / kStretch; s * kStretch < x1;) {
        if (!(marks[s / 64] >> (s % 64) & 1)) {
            ++s;
            continue;
        }
        size_t e = s + 1;
        while (e * kStretch < x1 && (marks[e / 64] >> (e % 64) & 1)) ++e;
        const size_t from = std::max(x0, s * kStretch), to = std::min(x1, e * kStretch);
        if (from < to) fn(from, to);
        s = e;
    }
}

// Asks for the marked stretches of a row before they are read. They were painted long ago and
// lie apart, out of the hardware's sequential reach: a reader asks for those of a row a few
// rows down, so their misses overlap its walk.
inline void PrefetchMarked(const std::uint64_t* marks, size_t words, const std::uint8_t* row) {
    for (size_t w = 0; w < words; ++w) {
        for (std::uint64_t bits = marks[w]; bits != 0; bits &= bits - 1) {
            const std::uint8_t* p = row + (w * 64 + static_cast<size_t>(std::countr_zero(bits))) * GrayImage::kStretch;
            __builtin_prefetch(p);
            __builtin_prefetch(p + GrayImage::kStretch - 1);
        }
    }
}
constexpr int kPrefetchRows = 3;

// ForEachCodeRun over an image's pixels in row order, reading only its lit box (and of it only
// the marked stretches, when the image has them): the blank outside (all 0) joins the runs
// without being read. The runs are the ones a walk over every pixel gives.
template <class Code, class Fn>
void ForEachCodeRunOfImage(const GrayImage& image, Code&& code, Fn&& fn) {
    const PixelBox box = image.LitBox();
    const size_t width = static_cast<size_t>(image.width);
    if (!image.lit ||
        (box.x0 == 0 && box.y0 == 0 && box.x1 == image.width && box.y1 == image.height && !image.HasStretches())) {
        ForEachCodeRun(image.pixels, code, fn);
        return;
    }
    bool open = false;
    std::uint8_t current = 0;
    std::uint64_t length = 0;
    auto add = [&](std::uint8_t c, std::uint64_t n) {
        if (n == 0) return;
        if (open && c == current) {
            length += n;
            return;
        }
        if (open) fn(current, length);
        open = true;
        current = c;
        length = n;
    };
    const std::uint8_t blank = code(std::uint8_t(0));
    if (box.y0 == box.y1) {
        add(blank, static_cast<std::uint64_t>(image.height) * width);
        if (open) fn(current, length);
        return;
    }
    add(blank, static_cast<std::uint64_t>(box.y0) * width + static_cast<std::uint64_t>(box.x0));
    const bool stretches = image.HasStretches();
    const size_t words = static_cast<size_t>(GrayImage::StretchWords(image.width));
    for (int y = box.y0; y < box.y1; ++y) {
        const std::uint8_t* row = image.pixels.data() + static_cast<size_t>(y) * width;
        auto walk = [&](size_t from, size_t to) {
            ForEachRun(std::span<const std::uint8_t>(row + from, to - from),
                       [&](std::uint8_t value, std::uint64_t n) { add(code(value), n); });
        };
        if (!stretches) {
            walk(static_cast<size_t>(box.x0), static_cast<size_t>(box.x1));
        } else {
            // Only the marked stretches are read; the blank between them joins the runs.
            if (y + kPrefetchRows < box.y1)
                PrefetchMarked(image.litStretches.data() + static_cast<size_t>(y + kPrefetchRows) * words, words,
                               row + kPrefetchRows * width);
            size_t x = static_cast<size_t>(box.x0);
            ForEachMarkedSpan(image.litStretches.data() + static_cast<size_t>(y) * words, x,
                              static_cast<size_t>(box.x1), [&](size_t from, size_t to) {
                                  add(blank, from - x);
                                  walk(from, to);
                                  x = to;
                              });
            add(blank, static_cast<size_t>(box.x1) - x);
        }
        // The right margin of this row and the left margin of the next are one blank stretch.
        const bool last = y + 1 == box.y1;
        add(blank, (width - static_cast<size_t>(box.x1)) + (last ? 0 : static_cast<size_t>(box.x0)));
    }
    add(blank, static_cast<std::uint64_t>(image.height - box.y1) * width);
    if (open) fn(current, length);
}

}  // namespace stiltwork::printfile
