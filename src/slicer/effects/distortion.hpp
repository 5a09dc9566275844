#pragma once
// Barrel-distortion correction for projectors whose lens bends the image: every screen pixel
// takes its value from where the lens would otherwise put it. The mapping is computed once per
// job (Calc) and shared by all layers of the running job.
#include <cstdint>
#include <span>
#include <vector>

namespace stiltwork::slicer::distortion {

// Builds the process-wide table for a W × H screen; a factor of 0 empties it (no correction).
void Calc(int w, int h, double centreX, double centreY, double factor);

// Whether a table is in force.
bool Active();

// The source position of screen pixel (x, y): (−1, −1) when it falls outside the screen.
struct Source {
    float X, Y;
};
// Where pixel (x, y) maps to; (−1, −1) outside. Without a table, the pixel itself.
Source FromWhere(int x, int y);

// Corrects an RGBA image of the table's size: a new buffer of the same length. Without a table
// the input is returned unchanged.
std::vector<std::uint8_t> ApplyFix(std::span<const std::uint8_t> pixels);

// The same for one gray byte per pixel (the packed monochrome screens are corrected on their
// logical pixels, unpacked).
std::vector<std::uint8_t> ApplyFixGray(std::span<const std::uint8_t> gray);

}  // namespace stiltwork::slicer::distortion
