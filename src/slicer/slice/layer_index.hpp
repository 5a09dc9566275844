#pragma once
// The triangles one plane cuts, with a lookup from vertex to the cut triangles that use it.
// Made per layer and owned by one slicing call. Built in one go from the window of candidate
// triangles into flat sorted arrays (no per-vertex allocations), so a layer costs about the
// number of triangles it cuts.
#include <cstdint>
#include <vector>

#include "geometry/tris.hpp"

namespace stiltwork::slicer::slice {

// The plane at z cuts triangle t: its bottom corner is at or below z and one of its other
// corners strictly above (a triangle lying flat at z, or ending at z from below, is not cut).
inline bool CutsTriangle(const geometry::Tris& t, std::uint32_t i, float z) {
    const float z0 = t.V[t.T[3 * i]].Z, z1 = t.V[t.T[3 * i + 1]].Z, z2 = t.V[t.T[3 * i + 2]].Z;
    return z0 <= z && (z1 > z || z2 > z);
}

class LayerIndex {
public:
    // Every triangle numbered first..last (clamped to the mesh) that the plane at z cuts.
    LayerIndex(const geometry::Tris& t, std::uint32_t first, std::uint32_t last, float z);

    std::int64_t Length() const { return length_; }
    bool Has(std::uint32_t tri) const {
        return tri >= base_ && tri - base_ < present_.size() && present_[tri - base_];
    }
    void Remove(std::uint32_t tri);
    // Removes and returns the lowest-numbered triangle still present (test Length first).
    std::uint32_t Pop();

    // Calls f(tri) for the triangles still present that use vertex v, lowest number first,
    // until f returns true.
    template <class F>
    bool Find(std::uint32_t v, F&& f) const {
        const std::int64_t slot = Slot(v);
        if (slot < 0) return false;
        for (std::uint32_t k = start_[slot], e = start_[slot + 1]; k < e; ++k) {
            const std::uint32_t tri = lists_[k];
            if (Has(tri) && f(tri)) return true;
        }
        return false;
    }

    // The cut triangles, ascending.
    const std::vector<std::uint32_t>& Triangles() const { return tris_; }

private:
    // The vertex's row in start_, or -1 when no cut triangle uses it.
    std::int64_t Slot(std::uint32_t v) const;
    std::size_t Hash(std::uint32_t v) const { return (v * 0x9E3779B1u) >> shift_ & mask_; }

    std::uint32_t base_ = 0;
    std::vector<std::uint32_t> tris_;
    std::vector<std::uint8_t> present_;  // by triangle number - base_
    // Open-addressing table from vertex (stored + 1, 0 = empty) to its row; the rows hold the
    // triangles of each vertex contiguously (lists_ from start_[row] to start_[row + 1]).
    std::vector<std::uint32_t> keys_, rows_;
    std::vector<std::uint32_t> start_, lists_;
    std::size_t mask_ = 0;
    int shift_ = 0;
    std::size_t cursor_ = 0;
    std::int64_t length_ = 0;
};

}  // namespace stiltwork::slicer::slice
