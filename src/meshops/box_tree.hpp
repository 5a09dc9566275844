#pragma once
// The packer's stand-in for a model's shape: a complete binary tree of axis-aligned boxes, each
// the bounds of some of the model's triangles grown by a margin, so two copies whose trees do not
// meet keep at least twice the margin between their bodies. Stored flat: node i has the children
// 2i + 1 and 2i + 2; a node that was not split has empty boxes in its children's slots.
#include <array>
#include <cstddef>
#include <span>
#include <vector>

namespace stiltwork::meshops {

struct DBox {
    std::array<double, 3> min{1e300, 1e300, 1e300};
    std::array<double, 3> max{-1e300, -1e300, -1e300};

    bool Empty() const { return min[0] > max[0]; }
    void Add(const DBox& b);
    void AddPoint(const std::array<double, 3>& p);
    DBox Grown(double d) const;
    double Volume() const;
    // Inside or on the border.
    bool Contains(const DBox& b) const;
};

// Touching boxes overlap; an empty box overlaps nothing. `shift` moves b.
bool Overlap(const DBox& a, const DBox& b, const std::array<double, 3>& shift);

// A rotation of the packer: a 3x3 matrix of whole numbers (multiples of 90 degrees), applied to
// column vectors.
using Rotation = std::array<std::array<double, 3>, 3>;

class BoxTree {
  public:
    // The margin every node box carries, in mm.
    static constexpr double kMargin = 2.5;

    // Builds the tree over one box per triangle, splitting at most `depth` times.
    static BoxTree Build(std::span<const DBox> triangles, int depth);

    // Every box replaced by the bounds of its rotated corners.
    BoxTree Rotated(const Rotation& r) const;

    const DBox& Root() const { return nodes_[0]; }
    // Whether this tree, moved by shiftA, meets other, moved by shiftB.
    bool Intersects(const BoxTree& other, const std::array<double, 3>& shiftA,
                    const std::array<double, 3>& shiftB) const;
    size_t Size() const { return nodes_.size(); }

  private:
    bool IsLeaf(size_t i) const;
    void Split(std::vector<size_t>& ids, std::span<const DBox> triangles, size_t node, int depth);
    bool Meet(const BoxTree& other, size_t a, size_t b, const std::array<double, 3>& shift) const;

    std::vector<DBox> nodes_;
};

}  // namespace stiltwork::meshops
