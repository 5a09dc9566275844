#pragma once
// One-bit layer runs of the ChiTu and Anycubic files: each byte is a run, bit 7 the pixel
// (1 = light on), bits 0-6 its length of 1 to 125. Anti-aliased layers are stored as several
// such level images, level k holding the pixels at or above its threshold.
#include "printfile/binary.hpp"
#include "printfile/image.hpp"

namespace stiltwork::printfile {

// Gray value at which a pixel is on at level k of levels: level 0 takes only 255.
inline std::uint8_t LevelThreshold(int level, int levels) {
    return static_cast<std::uint8_t>((256 / levels) * level - 1);
}

struct BitLevel {
    Bytes data;
    std::uint64_t litPixels = 0;
};

// Appends the runs of one level to out and returns the number of lit pixels.
std::uint64_t EncodeBitLevel(const GrayImage& image, std::uint8_t threshold, Bytes& out);

// Adds 1 to counts for every lit pixel of the level's runs, starting at data[pos]; stops when
// the image is full and returns the position after the level. Fails on runs past the image
// and on a stream that ends before the image is full.
size_t AddBitLevel(std::span<const std::uint8_t> data, size_t pos, std::vector<std::uint8_t>& counts);

// Fails unless a stream of this many bytes can describe the pixels of all its levels (each
// byte covers at most 125): checked before a layer is allocated, so a forged resolution
// cannot claim memory its file does not justify.
void CheckBitStreamCovers(std::uint64_t bytes, std::uint64_t pixels, std::uint64_t levels);

// Turns per-pixel level counts into gray values: c > 0 becomes c * (256 / levels) - 1.
void CountsToGray(std::vector<std::uint8_t>& counts, int levels);

}  // namespace stiltwork::printfile
