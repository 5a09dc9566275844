// The run walk every run-length coder builds on.
#include "printfile/runs.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace stiltwork::printfile {
namespace {

// Runs of every length from 1 to 20 (ends inside a word, on a word's edge, past it), of values
// that differ from their neighbour in one bit or in all, starting at every offset of a word,
// and a picture ending inside a word: the walk gives the runs of a byte-by-byte walk.
TEST(ForEachRun, GivesTheRunsOfAByteByByteWalk) {
    std::vector<std::uint8_t> pixels;
    std::vector<std::pair<std::uint8_t, std::uint64_t>> expected;
    const std::uint8_t values[] = {0, 1, 255, 254, 128, 0, 7};
    int k = 0;
    for (int offset = 0; offset < 8; ++offset) {
        for (std::uint64_t length = 1; length <= 20; ++length) {
            const std::uint8_t v = values[k++ % 7];
            if (!expected.empty() && expected.back().first == v) {
                expected.back().second += length;
            } else {
                expected.push_back({v, length});
            }
            pixels.insert(pixels.end(), length, v);
        }
        pixels.push_back(std::uint8_t(offset + 10));  // moves the next runs along the words
        expected.push_back({std::uint8_t(offset + 10), 1});
    }
    pixels.insert(pixels.end(), 3, 9);
    expected.push_back({9, 3});
    std::vector<std::pair<std::uint8_t, std::uint64_t>> runs;
    ForEachRun(pixels, [&](std::uint8_t v, std::uint64_t n) { runs.push_back({v, n}); });
    EXPECT_EQ(runs, expected);
}

}  // namespace
}  // namespace stiltwork::printfile
