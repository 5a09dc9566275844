#pragma once
// Tight packing: several models, each in several copies, placed on the plate as close together
// as their 2.5 mm margins allow. Every copy gets a quarter turn about Z and a shift in X and Y;
// annealing shrinks the box around all copies while box trees keep copies apart. The answer is
// one matrix per copy, mapping the model (moved so that the centre of its box in X and Y and its
// lowest point are at the origin) to its place.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "core/job.hpp"
#include "geometry/matrix.hpp"
#include "geometry/mesh.hpp"
#include "meshops/anneal.hpp"
#include "meshops/pack_model.hpp"

namespace stiltwork::meshops {

// A packing pass ends once a tenth of its steps went by without the box shrinking.
inline constexpr double kTightPatience = 0.1;

struct TightOptions {
    // Annealing passes, 1 to 3; the best pass wins.
    int accuracy = 1;
    // Same seed, same models: same layout. Without one the clock seeds the generator.
    std::optional<std::uint64_t> seed;
    // With a plate size the layout is centred on the origin (the plate's centre), prefers
    // layouts that fit, and the result counts the copies inside.
    PlateLimit plate;
    AnnealSchedule schedule{.patience = kTightPatience};
    // The packing's progress (0..1 of the whole packing) and its stop: checked between passes
    // and every few thousand steps.
    jobs::Progress work;
    // Also answer each copy's transformed mesh.
    bool meshes = false;
};

struct TightResult {
    std::vector<std::vector<geometry::Matrix>> mats;     // per model, per copy
    std::vector<std::vector<geometry::Mesh>> meshesOut;  // the same, when asked
    double energy = 0;                 // box volume over the sum of the copies' own boxes, of the best pass
    std::vector<double> passEnergies;  // each pass's best
    std::uint64_t seed = 0;
    int copies = 0;  // all copies
    int fit = 0;     // copies entirely on the plate (all of them without a plate size)
    DBox layout;     // the copies' bodies together, after placing, mm
};

inline constexpr int kTightMaxCopies = 500;

// Errors: "mesh count must be consistent, A != B", an accuracy outside 1..3, a negative count,
// more than kTightMaxCopies copies, a model without triangles.
TightResult PackTight(std::span<const geometry::Mesh> meshes, std::span<const int> counts, const TightOptions& options);

// The model moved so that the centre of its box in X and Y and its lowest Z lie at the origin:
// what the matrices of PackTight act on.
geometry::Matrix TightAnchor(const geometry::Mesh& mesh);

}  // namespace stiltwork::meshops
