#pragma once
// Light-uniformity mask: a picture of the screen's brightness errors; every layer is multiplied
// by it so that bright regions of the light source expose less.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace stiltwork::slicer::mask {

// Reads dir + "/mask.png" when dir is set and the file exists, else "public/plates/mask.png";
// no file means no mask (empty result). The image is read as RGBA bytes and every byte lightened
// by trunc(255 × effect / 100), capped at 255.
std::vector<std::uint8_t> Load(const std::string& dir, double effect);

// Multiplies the first three bytes of every pixel by the mask's (over 255), up to the shorter of
// image and mask; the fourth byte is kept.
void Apply(std::span<std::uint8_t> pixels, std::span<const std::uint8_t> mask);

}  // namespace stiltwork::slicer::mask
