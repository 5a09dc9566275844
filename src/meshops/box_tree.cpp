#include "meshops/box_tree.hpp"

#include <algorithm>
#include <atomic>
#include <thread>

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

namespace {

// A node with this many triangles or more weighs its candidate splits on several threads, and
// splits its two halves at the same time: a supported figurine has some 100 000 triangles, and
// one thread spent half a second on its tree while the other cores waited.
constexpr size_t kParallelTriangles = 8192;

constexpr int kModes = 2, kPositions = 15, kAxes = 3;
constexpr int kCandidates = kModes * kPositions * kAxes;

struct Candidate {
    double score = 0;
    DBox left;
    bool valid = false;
};

// Candidate c, in the order the search has always tried them (mode, then position, then axis).
Candidate Weigh(int c, const DBox& bounds, const std::vector<size_t>& ids, std::span<const DBox> triangles) {
    const int mode = c / (kPositions * kAxes), k = c / kAxes % kPositions + 1, axis = c % kAxes;
    const double at = bounds.min[axis] + (bounds.max[axis] - bounds.min[axis]) * k / 16.0;
    Candidate out;
    for (size_t i : ids) {
        const DBox& b = triangles[i];
        if (mode == 0 ? b.min[axis] <= at : b.max[axis] >= at) out.left.Add(b);
    }
    if (out.left.Empty()) return out;
    DBox right;
    size_t inLeft = 0;
    for (size_t i : ids) {
        if (out.left.Contains(triangles[i])) ++inLeft;
        else right.Add(triangles[i]);
    }
    if (right.Empty() || inLeft == ids.size()) return out;
    out.score = out.left.Volume() + right.Volume() - Intersection(out.left, right).Volume();
    out.valid = true;
    return out;
}

}  // namespace

// Sets the node's box over its triangles and, while depth remains, splits them in two where
// the two halves' boxes together cover the least space. Tried: both grouping modes (boxes that
// reach at or below a position, or at or above it), 15 positions per axis, three axes; the first
// best in that order wins, however many threads weighed them. The left child takes every
// triangle inside the left group's bounds, the right child the others, so every triangle stays
// under some leaf.
void BoxTree::Split(std::vector<size_t>& ids, std::span<const DBox> triangles, size_t node, int depth) {
    DBox bounds;
    for (size_t i : ids) bounds.Add(triangles[i]);
    nodes_[node] = bounds.Grown(kMargin);
    if (depth <= 0 || ids.size() < 2) return;
    const bool parallel = ids.size() >= kParallelTriangles;
    std::vector<Candidate> candidates(kCandidates);
    if (parallel) {
        const int threads = std::clamp(int(std::thread::hardware_concurrency()), 1, kCandidates);
        std::atomic<int> next{0};
        auto work = [&] {
            for (int c = next++; c < kCandidates; c = next++) candidates[size_t(c)] = Weigh(c, bounds, ids, triangles);
        };
        std::vector<std::thread> pool;
        for (int t = 1; t < threads; ++t) pool.emplace_back(work);
        work();
        for (auto& t : pool) t.join();
    } else {
        for (int c = 0; c < kCandidates; ++c) candidates[size_t(c)] = Weigh(c, bounds, ids, triangles);
    }
    double best = nodes_[node].Volume();
    const DBox* bestLeft = nullptr;
    for (const Candidate& c : candidates) {
        if (c.valid && c.score < best) {
            best = c.score;
            bestLeft = &c.left;
        }
    }
    if (bestLeft == nullptr) return;
    std::vector<size_t> leftIds, rightIds;
    for (size_t i : ids) (bestLeft->Contains(triangles[i]) ? leftIds : rightIds).push_back(i);
    ids.clear();
    ids.shrink_to_fit();
    candidates.clear();
    // The halves write disjoint parts of the tree.
    if (parallel) {
        std::thread left([&] { Split(leftIds, triangles, 2 * node + 1, depth - 1); });
        Split(rightIds, triangles, 2 * node + 2, depth - 1);
        left.join();
    } else {
        Split(leftIds, triangles, 2 * node + 1, depth - 1);
        Split(rightIds, triangles, 2 * node + 2, depth - 1);
    }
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
