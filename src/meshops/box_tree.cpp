/*
 * Builds a binary hierarchy of axis-aligned boxes over triangle boxes, turns it by a rotation and
 * tests two hierarchies for contact. Build lays out all slots at once, and Split fills them from
 * the root down by dividing lists of triangle indices. Rotated works on a copy, so one built tree
 * can serve several orientations. Intersects reduces both positions to one offset and lets Meet
 * descend both trees together, dropping a pair of branches as soon as their boxes miss.
 */
#include "meshops/box_tree.hpp"

#include <algorithm>

namespace stiltwork::meshops {

void DBox::Add(const DBox& b) {
    for (int k = 0; k < 3; ++k) {
        min[k] = std::min(min[k], b.min[k]);
        max[k] = std::max(max[k], b.max[k]);
    }
}

void DBox::AddPoint(const std::array<double, 3>& p) {
    for (int k = 0; k < 3; ++k) {
        min[k] = std::min(min[k], p[k]);
        max[k] = std::max(max[k], p[k]);
    }
}

DBox DBox::Grown(double d) const {
    if (Empty()) return *this;
    DBox g = *this;
    for (int k = 0; k < 3; ++k) {
        g.min[k] -= d;
        g.max[k] += d;
    }
    return g;
}

double DBox::Volume() const {
    // The sentinel extents of an empty box would multiply to minus infinity and spoil the split
    // score.
    if (Empty()) return 0;
    return (max[0] - min[0]) * (max[1] - min[1]) * (max[2] - min[2]);
}

bool DBox::Contains(const DBox& b) const {
    for (int k = 0; k < 3; ++k) {
        if (b.min[k] < min[k] || b.max[k] > max[k]) return false;
    }
    return true;
}

bool Overlap(const DBox& a, const DBox& b, const std::array<double, 3>& shift) {
    if (a.Empty() || b.Empty()) return false;
    for (int k = 0; k < 3; ++k) {
        if (a.max[k] < b.min[k] + shift[k] || b.max[k] + shift[k] < a.min[k]) return false;
    }
    return true;
}

namespace {

DBox Intersection(const DBox& a, const DBox& b) {
    DBox r;
    for (int k = 0; k < 3; ++k) {
        r.min[k] = std::max(a.min[k], b.min[k]);
        r.max[k] = std::min(a.max[k], b.max[k]);
        // A fresh box, because Empty looks at x alone: boxes apart only in y would leave a valid x
        // range and a negative volume.
        if (r.min[k] > r.max[k]) return DBox{};
    }
    return r;
}

}  // namespace

BoxTree BoxTree::Build(std::span<const DBox> triangles, int depth) {
    BoxTree tree;
    // Depth must be at least 0; depth 3 gives 15 slots. Slots that Split never reaches stay empty,
    // which IsLeaf relies on.
    tree.nodes_.assign((size_t(1) << (depth + 1)) - 1, DBox{});
    std::vector<size_t> ids(triangles.size());
    for (size_t i = 0; i < ids.size(); ++i) ids[i] = i;
    tree.Split(ids, triangles, 0, depth);
    return tree;
}

// Sets the node's box over its triangles and, while depth remains, splits them in two where
// the two halves' boxes together cover the least space. Tried: both grouping modes (boxes that
// reach at or below a position, or at or above it), 15 positions per axis, three axes. The left
// child takes every triangle inside the left group's bounds, the right child the others, so
// every triangle stays under some leaf.
void BoxTree::Split(std::vector<size_t>& ids, std::span<const DBox> triangles, size_t node, int depth) {
    DBox bounds;
    for (size_t i : ids) bounds.Add(triangles[i]);
    nodes_[node] = bounds.Grown(kMargin);
    if (depth <= 0 || ids.size() < 2) return;
    // The volume to beat includes the margin while the candidates' volumes do not, so a flat 10 x
    // 10 sheet (15 x 15 x 5 = 1125 when grown) can still be split into halves of volume 0.
    const double own = nodes_[node].Volume();
    double best = own;
    DBox bestLeft;
    bool found = false;
    for (int mode = 0; mode < 2; ++mode) {
        for (int k = 1; k <= 15; ++k) {
            for (int axis = 0; axis < 3; ++axis) {
                double at = bounds.min[axis] + (bounds.max[axis] - bounds.min[axis]) * k / 16.0;
                DBox left;
                // Whole boxes are added, so the group may reach past the position: with at = 5, a
                // box from 4 to 9 stretches it to 9.
                for (size_t i : ids) {
                    const DBox& b = triangles[i];
                    if (mode == 0 ? b.min[axis] <= at : b.max[axis] >= at) left.Add(b);
                }
                if (left.Empty()) continue;
                DBox right;
                size_t inLeft = 0;
                for (size_t i : ids) {
                    if (left.Contains(triangles[i])) ++inLeft;
                    else right.Add(triangles[i]);
                }
                if (right.Empty() || inLeft == ids.size()) continue;
                // Shared space counts once: volumes 8 and 8 with 4 in common score 12.
                double score = left.Volume() + right.Volume() - Intersection(left, right).Volume();
                if (score < best) {
                    best = score;
                    bestLeft = left;
                    found = true;
                }
            }
        }
    }
    if (!found) return;
    std::vector<size_t> leftIds, rightIds;
    for (size_t i : ids) (bestLeft.Contains(triangles[i]) ? leftIds : rightIds).push_back(i);
    // The list is no longer needed, so its memory is released before the recursion goes deeper.
    ids.clear();
    ids.shrink_to_fit();
    Split(leftIds, triangles, 2 * node + 1, depth - 1);
    Split(rightIds, triangles, 2 * node + 2, depth - 1);
}

BoxTree BoxTree::Rotated(const Rotation& r) const {
    BoxTree out = *this;
    for (auto& box : out.nodes_) {
        // Turning the sentinels' corners would give a huge box that meets everything.
        if (box.Empty()) continue;
        DBox turned;
        for (int c = 0; c < 8; ++c) {
            std::array<double, 3> p = {c & 1 ? box.max[0] : box.min[0], c & 2 ? box.max[1] : box.min[1],
                                       c & 4 ? box.max[2] : box.min[2]};
            std::array<double, 3> q{};
            for (int i = 0; i < 3; ++i) q[i] = r[i][0] * p[0] + r[i][1] * p[1] + r[i][2] * p[2];
            turned.AddPoint(q);
        }
        box = turned;
    }
    return out;
}

bool BoxTree::IsLeaf(size_t i) const {
    size_t child = 2 * i + 1;
    // Split fills both children or neither, and the odd slot count keeps child + 1 in range
    // whenever child is.
    return child >= nodes_.size() || (nodes_[child].Empty() && nodes_[child + 1].Empty());
}

bool BoxTree::Intersects(const BoxTree& other, const std::array<double, 3>& shiftA,
                         const std::array<double, 3>& shiftB) const {
    std::array<double, 3> shift = {shiftB[0] - shiftA[0], shiftB[1] - shiftA[1], shiftB[2] - shiftA[2]};
    return Meet(other, 0, 0, shift);
}

bool BoxTree::Meet(const BoxTree& other, size_t a, size_t b, const std::array<double, 3>& shift) const {
    // Each child's box lies within its parent's, so a miss here rules out every pair below.
    if (!Overlap(nodes_[a], other.nodes_[b], shift)) return false;
    bool leafA = IsLeaf(a), leafB = other.IsLeaf(b);
    if (leafA && leafB) return true;
    if (leafA) return Meet(other, a, 2 * b + 1, shift) || Meet(other, a, 2 * b + 2, shift);
    if (leafB) return Meet(other, 2 * a + 1, b, shift) || Meet(other, 2 * a + 2, b, shift);
    return Meet(other, 2 * a + 1, 2 * b + 1, shift) || Meet(other, 2 * a + 1, 2 * b + 2, shift) ||
           Meet(other, 2 * a + 2, 2 * b + 1, shift) || Meet(other, 2 * a + 2, 2 * b + 2, shift);
}

}  // namespace stiltwork::meshops
