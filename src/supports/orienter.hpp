#pragma once
// Automatic orientation: tries a fixed set of 56 rotations (eight angles about seven axes) and
// keeps the one whose downward-facing surface needs the least support work, measured as the
// area of each overhanging region times its height above the plate. Among rotations that need
// equally little, the lower model wins (fewer layers, a shorter print); among equals the earlier
// rotation wins, so a model that no rotation improves stays as it is.
#include <array>
#include <cstdint>
#include <vector>

#include "core/job.hpp"
#include "geometry/matrix.hpp"
#include "geometry/mesh.hpp"
#include "geometry/neighbor.hpp"

namespace stiltwork::supports {

// Facets whose rotated first corner sits within one thin layer of the model's lowest point rest
// on the plate and need no support.
inline constexpr float kRestingTolerance_mm = 0.05f;
// Rotations whose heights differ by less than this are equally tall.
inline constexpr float kHeightTolerance_mm = 0.05f;
// Costs within this share of each other are equal.
inline constexpr float kCostTolerance = 1e-3f;

// The space a turned model must fit: the printer's build volume in the mesh's own units (the
// caller divides by the model's scale). Zero in any field: no limit.
struct BuildVolume {
    float width = 0, depth = 0, height = 0;  // X, Y, Z (mm)
    bool Limits() const { return width > 0 && depth > 0 && height > 0; }
};

struct Orientation {
    geometry::Matrix transform = geometry::Identity;  // the rotation to apply
    float cost = 0;                                   // support work of the chosen rotation (mm² × mm)
    float height = 0;                                 // the model's height under it (mm)
    geometry::Vertex size{};                          // the model's extent under it (mm)
    bool fits = true;                                 // within the build volume asked for (always, when none was)
    bool Rotates() const { return !(transform == geometry::Identity); }
};

class Orienter {
  public:
    // threshold: overhang angle from straight down, in degrees; suppDiam: support diameter (mm).
    Orienter(const geometry::Mesh& mesh, float threshold, float suppDiam);

    // The rotation about unit `axis` (normalised first) by `degrees`.
    static geometry::Matrix Rotation(geometry::Vertex axis, float degrees);
    static const std::array<geometry::Vertex, 7>& Axes();
    static const std::array<float, 8>& Angles();

    // Scores every rotation and returns the best; the mesh is not changed. With a build volume,
    // only rotations under which the model fits it compete (a rotation that fits only when also
    // turned a quarter turn about Z comes with that turn); when none fits, the best of all is
    // chosen and marked as not fitting.
    Orientation Best(jobs::Progress progress = {}, BuildVolume volume = {}) const;
    // The support work of a rotation and the model's height under it.
    Orientation Score(const geometry::Matrix& rotation) const;

  private:
    // sample: a classified facet's place in the lists below.
    bool IsOverhang(std::uint32_t sample, const geometry::Matrix& r) const;

    const geometry::Mesh& mesh_;
    float threshold_;
    float suppDiam_;
    float cosThreshold_;
    // Per classified facet (every kSampleStep-th facet, in facet order): its unit normal in the
    // mesh's own frame (a rotation turns it with the facet; Z is not a number for a facet without
    // area); its area and first corner; and the classified facets across its three edges
    // (kNoLink where the neighbour is not classified or there is none).
    struct Sample {
        float area, x0, y0, z0;
    };
    static constexpr std::uint32_t kNoLink = 0xFFFFFFFFu;
    std::vector<geometry::Vertex> normals_;
    std::vector<Sample> samples_;
    std::vector<std::array<std::uint32_t, 3>> links_;
};

// Turns the mesh in place by the best rotation (when it is not the identity), restores the
// lowest-corner-first and bottom-up orders, and returns the choice. The mesh is not lifted: its
// lowest point stays where the rotation put it.
Orientation AutoOrient(geometry::Mesh& mesh, float threshold, float suppDiam, jobs::Progress progress = {},
                       BuildVolume volume = {});

}  // namespace stiltwork::supports
