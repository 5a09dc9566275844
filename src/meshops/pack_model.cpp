#include "meshops/pack_model.hpp"

#include <algorithm>
#include <cmath>

namespace stiltwork::meshops {

namespace {

Rotation Multiply(const Rotation& a, const Rotation& b) {
    Rotation r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
    return r;
}

// The quarter turn about Z by `quarters` x 90 degrees.
Rotation AboutZ(int quarters) {
    static const int c[4] = {1, 0, -1, 0}, s[4] = {0, 1, 0, -1};
    int q = quarters & 3;
    return {{{double(c[q]), double(-s[q]), 0}, {double(s[q]), double(c[q]), 0}, {0, 0, 1}}};
}

// The turn that takes +Z onto the axis (0 X, 1 Y, 2 Z) with the sign.
Rotation ZOnto(int axis, int sign) {
    switch (axis * 2 + (sign > 0)) {
        case 0: return {{{0, 0, -1}, {0, 1, 0}, {1, 0, 0}}};   // -X
        case 1: return {{{0, 0, 1}, {0, 1, 0}, {-1, 0, 0}}};   // +X
        case 2: return {{{1, 0, 0}, {0, 0, -1}, {0, 1, 0}}};   // -Y
        case 3: return {{{1, 0, 0}, {0, 0, 1}, {0, -1, 0}}};   // +Y
        case 4: return {{{1, 0, 0}, {0, -1, 0}, {0, 0, -1}}};  // -Z
        default: return {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};   // +Z
    }
}

}  // namespace

std::vector<Rotation> AllowedRotations(bool plate) {
    std::vector<Rotation> out;
    for (int q = 0; q < 4; ++q) {
        if (plate) {
            out.push_back(AboutZ(q));
            continue;
        }
        for (int sign : {-1, 1})
            for (int axis = 0; axis < 3; ++axis) out.push_back(Multiply(ZOnto(axis, sign), AboutZ(q)));
    }
    return out;
}

PackModel::PackModel(bool plate, double deviation, PlateLimit limit, std::uint64_t seed)
    : plate_(plate),
      deviation_(deviation),
      limit_(limit),
      rotations_(AllowedRotations(plate)),
      seed_(seed),
      random_(seed) {}

void PackModel::Add(std::span<const DBox> triangles, int depth, int copies) {
    BoxTree tree = BoxTree::Build(triangles, depth);
    auto trees = std::make_shared<std::vector<BoxTree>>();
    for (const auto& r : rotations_) trees->push_back(tree.Rotated(r));
    for (int c = 0; c < copies; ++c) {
        PackItem item;
        item.trees = trees;
        Place(std::move(item));
    }
}

// Puts the item where it is; while it overlaps another, tries a random rotation and a spot at
// distance r in a random direction, r growing by a fifth after each failure.
void PackModel::Place(PackItem item) {
    items_.push_back(std::move(item));
    size_t i = items_.size() - 1;
    PackItem& it = items_[i];
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    std::uniform_int_distribution<int> rotation(0, int(rotations_.size()) - 1);
    double r = 1;
    while (!Valid(i)) {
        std::array<double, 3> d{};
        double length = 0;
        do {
            d = {unit(random_), unit(random_), plate_ ? 0.0 : unit(random_)};
            length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        } while (length > 1 || length < 1e-9);
        it.rotation = rotation(random_);
        for (int k = 0; k < 3; ++k) it.translation[k] = d[k] / length * r;
        r *= 1.2;
    }
    double volume = (*it.trees)[0].Root().Volume();
    minVolume_ = std::max(minVolume_, volume);
    maxVolume_ += volume;
}

void PackModel::Reset() {
    std::vector<PackItem> old;
    old.swap(items_);
    minVolume_ = maxVolume_ = 0;
    for (auto& item : old) {
        item.rotation = 0;
        item.translation = {};
        Place(std::move(item));
    }
}

bool PackModel::Valid(size_t i) const {
    const PackItem& a = items_[i];
    const BoxTree& ta = (*a.trees)[size_t(a.rotation)];
    for (size_t j = 0; j < items_.size(); ++j) {
        if (j == i) continue;
        const PackItem& b = items_[j];
        if (ta.Intersects((*b.trees)[size_t(b.rotation)], a.translation, b.translation)) return false;
    }
    return true;
}

PackUndo PackModel::DoMove() {
    std::uniform_int_distribution<size_t> pick(0, items_.size() - 1);
    size_t i = pick(random_);
    PackItem& it = items_[i];
    PackUndo undo{int(i), it.rotation, it.translation};
    std::uniform_real_distribution<double> chance(0.0, 1.0);
    std::normal_distribution<double> shift(0.0, deviation_);
    std::uniform_int_distribution<int> rotation(0, int(rotations_.size()) - 1);
    std::uniform_int_distribution<int> axis(0, plate_ ? 1 : 2);
    // The state before the move was valid, so small shifts soon succeed; a copy boxed in on
    // every side gives up after a bounded number of tries and stays where it was.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        if (chance(random_) < 0.75) it.translation[size_t(axis(random_))] += shift(random_);
        else it.rotation = rotation(random_);
        if (Valid(i)) return undo;
        it.rotation = undo.rotation;
        it.translation = undo.translation;
    }
    return undo;
}

void PackModel::UndoMove(const PackUndo& undo) {
    if (undo.item < 0) return;
    items_[size_t(undo.item)].rotation = undo.rotation;
    items_[size_t(undo.item)].translation = undo.translation;
}

DBox PackModel::Bounds() const {
    DBox all;
    for (const auto& it : items_) {
        DBox b = (*it.trees)[size_t(it.rotation)].Root();
        for (int k = 0; k < 3; ++k) {
            b.min[k] += it.translation[k];
            b.max[k] += it.translation[k];
        }
        all.Add(b);
    }
    return all;
}

double PackModel::Energy() const {
    DBox b = Bounds();
    double volume = b.Volume();
    if (limit_.width > 0 && limit_.depth > 0) {
        // Space beyond the plate counts ten times: a layout that fits wins over a smaller one
        // that does not. Margins are left out, as they do not occupy the plate.
        double w = b.max[0] - b.min[0] - 2 * BoxTree::kMargin, d = b.max[1] - b.min[1] - 2 * BoxTree::kMargin;
        double h = b.max[2] - b.min[2];
        double over = std::max(0.0, w - limit_.width) * d + std::max(0.0, d - limit_.depth) * w;
        volume += 10 * over * h;
    }
    return volume / maxVolume_;
}

}  // namespace stiltwork::meshops
