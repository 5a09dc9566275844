#pragma once
// Layer pictures of the G-code archives: 8-bit gray PNGs of the print's full size. Any other
// picture was not written for the printer, so it ends the conversion instead of being guessed
// at.
#include "printfile/binary.hpp"
#include "printfile/image.hpp"

#include <string>

namespace stiltwork::printfile::czip {

GrayImage DecodeLayerPng(std::span<const std::uint8_t> png, int width, int height, const std::string& name);

}  // namespace stiltwork::printfile::czip
