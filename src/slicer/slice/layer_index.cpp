#include "slicer/slice/layer_index.hpp"

#include <algorithm>
#include <bit>

namespace stiltwork::slicer::slice {

LayerIndex::LayerIndex(const geometry::Tris& t, std::uint32_t first, std::uint32_t last, float z) {
    const std::uint32_t count = t.Count();
    if (count == 0 || first >= count || first > last) return;
    last = std::min(last, count - 1);
    base_ = first;
    present_.assign(std::size_t(last) - first + 1, 0);
    for (std::uint32_t i = first; i <= last; ++i) {
        if (!CutsTriangle(t, i, z)) continue;
        tris_.push_back(i);
        present_[i - first] = 1;
    }
    length_ = static_cast<std::int64_t>(tris_.size());
    if (tris_.empty()) return;

    // A table at most half full: every cut triangle brings at most three new vertices.
    std::size_t size = 16;
    while (size < tris_.size() * 6) size *= 2;
    mask_ = size - 1;
    shift_ = 32 - std::countr_zero(size);
    keys_.assign(size, 0);
    rows_.assign(size, 0);
    std::uint32_t rows = 0;
    std::vector<std::uint32_t> perRow;
    perRow.reserve(tris_.size() * 2);
    auto rowOf = [&](std::uint32_t v) {
        for (std::size_t h = Hash(v);; h = (h + 1) & mask_) {
            if (keys_[h] == v + 1) return rows_[h];
            if (keys_[h] == 0) {
                keys_[h] = v + 1;
                rows_[h] = rows++;
                perRow.push_back(0);
                return rows_[h];
            }
        }
    };
    std::vector<std::uint32_t> rowOfCorner(tris_.size() * 3);
    for (std::size_t i = 0; i < tris_.size(); ++i) {
        for (int k = 0; k < 3; ++k) {
            const std::uint32_t r = rowOf(t.T[3 * std::size_t(tris_[i]) + k]);
            rowOfCorner[3 * i + k] = r;
            ++perRow[r];
        }
    }
    start_.assign(std::size_t(rows) + 1, 0);
    for (std::uint32_t r = 0; r < rows; ++r) start_[r + 1] = start_[r] + perRow[r];
    lists_.resize(start_[rows]);
    // Triangles are visited in ascending order, so every row lists them ascending.
    std::vector<std::uint32_t> fill(start_.begin(), start_.end() - 1);
    for (std::size_t i = 0; i < tris_.size(); ++i) {
        for (int k = 0; k < 3; ++k) lists_[fill[rowOfCorner[3 * i + k]]++] = tris_[i];
    }
}

std::int64_t LayerIndex::Slot(std::uint32_t v) const {
    if (keys_.empty()) return -1;
    for (std::size_t h = Hash(v);; h = (h + 1) & mask_) {
        if (keys_[h] == v + 1) return rows_[h];
        if (keys_[h] == 0) return -1;
    }
}

void LayerIndex::Remove(std::uint32_t tri) {
    if (!Has(tri)) return;
    present_[tri - base_] = 0;
    --length_;
}

std::uint32_t LayerIndex::Pop() {
    while (cursor_ < tris_.size()) {
        const std::uint32_t tri = tris_[cursor_++];
        if (Has(tri)) {
            Remove(tri);
            return tri;
        }
    }
    return 0;
}

}  // namespace stiltwork::slicer::slice
