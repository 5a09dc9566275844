#pragma once
// Sizes each automatic head's pin by the underside it carries: a contact holds in proportion to
// its cross-section, so the pin's radius follows the square root of the area that hangs from it.
// A tip at the bottom of a fang or a chin carries a speck and leaves a smaller mark. Pins stay
// within the configured one: a thicker pin under a broad underside fits fewer places, and on a
// big part the heads it cost left more area on one contact than the thicker pins held.
#include <span>

#include "geometry/mesh.hpp"
#include "supports/support_point.hpp"

namespace stiltwork::supports {

struct PinBounds {
    float Nominal = 0.2f;   // mm: the pin of a point carrying NominalArea (the configured front radius)
    float NominalArea = 4;  // mm²: what a point carries at the configured spacing (its square)
    float Least = 0.15f;    // mm
    float Most = 0.2f;      // mm
};

// The bounds for a configuration: the configured front radius at the configured spacing, down
// to three quarters of it (thinner pins left specks of the head's cut in mid-air on the motor
// housing), never above it.
PinBounds PinBoundsOf(float frontRadius, float spacing);

// The area (mm², projected on the plate) of the model's downward faces whose nearest point is
// each point, among faces within reach of it (twice the spacing).
std::vector<float> CarriedAreas(const geometry::Mesh& mesh, std::span<const SupportPoint> points, float spacing);

// Sets HeadFrontRadius of every point from the area it carries.
void SizePins(const geometry::Mesh& mesh, std::span<SupportPoint> points, float spacing, const PinBounds& bounds);

}  // namespace stiltwork::supports
