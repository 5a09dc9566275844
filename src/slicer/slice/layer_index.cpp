#include "slicer/slice/layer_index.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace stiltwork::slicer::slice {

namespace {

// The bit pattern of a coordinate with -0 folded onto +0, so both name one position.
std::uint32_t Bits(float c) { return std::bit_cast<std::uint32_t>(c + 0.0f); }

struct Key {
    std::uint32_t x, y, z;
    bool operator==(const Key&) const = default;
};

Key KeyOf(const geometry::Vertex& v) { return {Bits(v.X), Bits(v.Y), Bits(v.Z)}; }

std::size_t Hash(const Key& k) {
    std::uint64_t h = (std::uint64_t(k.x) * 0x9E3779B97F4A7C15ull) ^ (std::uint64_t(k.y) * 0xC2B2AE3D27D4EB4Full) ^
                      (std::uint64_t(k.z) * 0x165667B19E3779F9ull);
    return std::size_t(h ^ (h >> 29));
}

}  // namespace

std::shared_ptr<const ZSpans> ZSpansOf(const geometry::Tris& t) {
    auto out = std::make_shared<ZSpans>();
    const std::uint32_t n = t.Count();
    out->spans.resize(n);
    out->blockTop.assign((std::size_t(n) + ZSpans::kBlock - 1) / ZSpans::kBlock,
                         -std::numeric_limits<float>::infinity());
    for (std::uint32_t i = 0; i < n; ++i) {
        const float z0 = t.V[t.T[3 * std::size_t(i)]].Z, z1 = t.V[t.T[3 * std::size_t(i) + 1]].Z,
                    z2 = t.V[t.T[3 * std::size_t(i) + 2]].Z;
        // fmax passes over a missing height as the "or" of CutsTriangle does.
        const float top = std::fmax(z1, z2);
        out->spans[i] = {z0, top};
        float& block = out->blockTop[i / ZSpans::kBlock];
        block = std::fmax(block, top);
    }
    return out;
}

LayerIndex::LayerIndex(const geometry::Tris& t, std::uint32_t first, std::uint32_t last, float z, const ZSpans* spans) {
    const std::uint32_t count = t.Count();
    if (count == 0 || first >= count || first > last) return;
    last = std::min(last, count - 1);
    base_ = first;
    last_ = last;
    const bool fromSpans = spans != nullptr && spans->spans.size() == count;
    firstBlock_ = first / ZSpans::kBlock;
    const std::uint32_t lastBlock = last / ZSpans::kBlock;
    blockSlot_.assign(std::size_t(lastBlock - firstBlock_) + 1, -1);
    std::int32_t kept = 0;
    for (std::uint32_t block = firstBlock_; block <= lastBlock; ++block) {
        // No triangle of the block reaches above the plane: none is cut.
        if (fromSpans && !(spans->blockTop[block] > z)) continue;
        const std::uint32_t from = std::max(first, block * ZSpans::kBlock);
        const std::uint32_t to = std::min(last, block * ZSpans::kBlock + ZSpans::kBlock - 1);
        std::size_t at = 0;
        bool any = false;
        for (std::uint32_t i = from; i <= to; ++i) {
            const bool cut = fromSpans ? spans->spans[i].bottom <= z && spans->spans[i].top > z : CutsTriangle(t, i, z);
            if (!cut) continue;
            if (!any) {
                any = true;
                blockSlot_[block - firstBlock_] = kept++;
                at = present_.size();
                present_.resize(at + ZSpans::kBlock, 0);
                order_.resize(at + ZSpans::kBlock, kNotCut);
            }
            order_[at + i % ZSpans::kBlock] = std::uint32_t(tris_.size());
            tris_.push_back(i);
            present_[at + i % ZSpans::kBlock] = 1;
        }
    }
    length_ = static_cast<std::int64_t>(tris_.size());
    if (tris_.empty()) return;

    // An open-addressing table from position to corner number, kept at most half full: it starts
    // at twice the cut triangles (a cut band of a closed mesh has about as many corners as
    // triangles) and doubles when the corners outgrow it, so it stays small enough to sit in the
    // cache. Key and number share a slot, so a probe touches one line. A corner number is one
    // more than its slot's stored value (0 = empty slot); numbers follow first appearance, so
    // the table's size never changes them.
    struct Entry {
        Key key;
        std::uint32_t number;
    };
    std::size_t size = 16;
    while (size < tris_.size() * 2) size *= 2;
    std::size_t mask = size - 1;
    std::vector<Entry> table(size, Entry{{0, 0, 0}, 0});
    std::uint32_t corners = 0;
    std::vector<std::uint32_t> perCorner;
    perCorner.reserve(tris_.size() * 2);
    auto grow = [&] {
        std::vector<Entry> wider(table.size() * 2, Entry{{0, 0, 0}, 0});
        const std::size_t wideMask = wider.size() - 1;
        for (const Entry& e : table) {
            if (e.number == 0) continue;
            std::size_t h = Hash(e.key) & wideMask;
            while (wider[h].number != 0) h = (h + 1) & wideMask;
            wider[h] = e;
        }
        table.swap(wider);
        mask = wideMask;
    };
    auto cornerOf = [&](const Key& k) {
        for (std::size_t h = Hash(k) & mask;; h = (h + 1) & mask) {
            Entry& e = table[h];
            if (e.number == 0) {
                e.key = k;
                e.number = ++corners;
                perCorner.push_back(0);
                if (std::size_t(corners) * 2 > table.size()) grow();
                return corners - 1;
            }
            if (e.key == k) return e.number - 1;
        }
    };
    corners_.resize(tris_.size() * 3);
    // The corners of the cut triangles lie anywhere in the vertex list, and their slots anywhere
    // in the table: each corner is asked for well ahead, and its slot a few triangles ahead once
    // the corner has arrived, so the misses overlap instead of stalling the walk one by one.
    constexpr std::size_t kAhead = 8;
    auto cornerAt = [&](std::size_t i, int k) { return &t.V[t.T[3 * std::size_t(tris_[i]) + std::size_t(k)]]; };
    for (std::size_t i = 0; i < tris_.size(); ++i) {
        if (i + 2 * kAhead < tris_.size()) {
            for (int k = 0; k < 3; ++k) __builtin_prefetch(cornerAt(i + 2 * kAhead, k));
        }
        if (i + kAhead < tris_.size()) {
            for (int k = 0; k < 3; ++k) __builtin_prefetch(&table[Hash(KeyOf(*cornerAt(i + kAhead, k))) & mask]);
        }
        for (int k = 0; k < 3; ++k) {
            const std::uint32_t c = cornerOf(KeyOf(*cornerAt(i, k)));
            corners_[3 * i + k] = c;
            ++perCorner[c];
        }
    }
    start_.assign(std::size_t(corners) + 1, 0);
    for (std::uint32_t c = 0; c < corners; ++c) start_[c + 1] = start_[c] + perCorner[c];
    lists_.resize(start_[corners]);
    // Triangles are visited in ascending order, so every corner lists them ascending.
    std::vector<std::uint32_t> fill(start_.begin(), start_.end() - 1);
    for (std::size_t i = 0; i < tris_.size(); ++i) {
        for (int k = 0; k < 3; ++k) lists_[fill[corners_[3 * i + k]]++] = tris_[i];
    }
}

void LayerIndex::Remove(std::uint32_t tri) {
    if (!Has(tri)) return;
    present_[std::size_t(Slot(tri))] = 0;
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
