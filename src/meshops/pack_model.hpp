#pragma once
// The state the packer anneals: one item per copy, each a shared set of box trees (one per
// allowed rotation) with its rotation and translation. A move shifts or turns one item until it
// overlaps no other; the energy is the volume of the box around all items, relative to the sum
// of the items' own boxes.
#include <array>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "meshops/box_tree.hpp"

namespace stiltwork::meshops {

// The rotations a copy may take: about Z by 0, 90, 180 and 270 degrees on the plate; without
// the plate those four followed by each of the six turns of +Z onto an axis (24).
std::vector<Rotation> AllowedRotations(bool plate);

struct PackItem {
    std::shared_ptr<const std::vector<BoxTree>> trees;  // per rotation, shared by a model's copies
    int rotation = 0;
    std::array<double, 3> translation{};
};

struct PackUndo {
    int item = -1;
    int rotation = 0;
    std::array<double, 3> translation{};
};

// The plate the layout should fit, mm (0: no limit). A layout wider or deeper than the plate
// costs extra energy, so the annealer prefers one that fits.
struct PlateLimit {
    double width = 0, depth = 0;
};

class PackModel {
  public:
    PackModel(bool plate, double deviation, PlateLimit limit, std::uint64_t seed);

    // Adds `copies` items of a model whose triangle boxes are given (already moved to the
    // anchor), each placed where it overlaps nothing (see Place).
    void Add(std::span<const DBox> triangles, int depth, int copies);
    // Removes every item and places them all again from scratch, with new random tries.
    void Reset();
    // The generator of moves and placements starts again from this seed.
    void Reseed(std::uint64_t seed) {
        seed_ = seed;
        random_.seed(seed);
    }
    std::uint64_t Seed() const { return seed_; }

    PackUndo DoMove();
    void UndoMove(const PackUndo& undo);
    double Energy() const;
    // The box around every item's root box (margins included).
    DBox Bounds() const;

    const std::vector<PackItem>& Items() const { return items_; }
    const std::vector<Rotation>& Rotations() const { return rotations_; }
    double MaxVolume() const { return maxVolume_; }
    std::mt19937_64& Random() { return random_; }

  private:
    bool Valid(size_t i) const;
    void Place(PackItem item);

    bool plate_;
    double deviation_;
    PlateLimit limit_;
    std::vector<Rotation> rotations_;
    std::vector<PackItem> items_;
    double minVolume_ = 0, maxVolume_ = 0;
    std::uint64_t seed_;
    std::mt19937_64 random_;
};

}  // namespace stiltwork::meshops
