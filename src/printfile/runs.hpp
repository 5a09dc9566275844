#pragma once
// Walks an image's pixels as runs of equal bytes. Layer images are mostly long flat runs, so
// the walk compares eight pixels at a time inside a run; every run-length coder of the library
// builds on it.
#include <cstdint>
#include <cstring>
#include <span>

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
        while (j + 8 <= n) {
            std::uint64_t word;
            std::memcpy(&word, p + j, 8);
            if (word != pattern) break;
            j += 8;
        }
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

}  // namespace stiltwork::printfile
