#pragma once
// The triangles one plane cuts, with a lookup from corner to the cut triangles that touch it.
// Made per layer and owned by one slicing call. Built in one go from the window of candidate
// triangles into flat sorted arrays (no per-vertex allocations), so a layer costs about the
// number of triangles it cuts.
//
// Corners are told apart by position, not by vertex number: a valid mesh may give every
// triangle three vertices of its own (nothing in a packed mesh says vertices are shared), and
// the walk across shared edges must find the same neighbours either way. Each distinct position
// among the cut triangles' corners becomes one corner number, and edges are compared by those.
#include <cstdint>
#include <memory>
#include <vector>

#include "geometry/tris.hpp"

namespace stiltwork::slicer::slice {

// The plane at z cuts triangle t: its bottom corner is at or below z and one of its other
// corners strictly above (a triangle lying flat at z, or ending at z from below, is not cut).
inline bool CutsTriangle(const geometry::Tris& t, std::uint32_t i, float z) {
    const float z0 = t.V[t.T[3 * i]].Z, z1 = t.V[t.T[3 * i + 1]].Z, z2 = t.V[t.T[3 * i + 2]].Z;
    return z0 <= z && (z1 > z || z2 > z);
}

// A triangle's bottom corner height and the higher of its other two (the corner order of the
// slice order: corner 0 lowest).
struct ZSpan {
    float bottom, top;
};
// The spans of every triangle of a mesh, by triangle number (CutsTriangle(t, i, z) is
// bottom <= z && top > z of span i), and the highest top of each block of kBlock triangles.
struct ZSpans {
    static constexpr std::uint32_t kBlock = 64;
    std::vector<ZSpan> spans;
    std::vector<float> blockTop;
};
std::shared_ptr<const ZSpans> ZSpansOf(const geometry::Tris& t);

class LayerIndex {
  public:
    // Every triangle numbered first..last (clamped to the mesh) that the plane at z cuts. With
    // the mesh's spans (ZSpansOf) the cut triangles are found from them, and blocks of the
    // window whose triangles all end below the plane are passed over.
    LayerIndex(const geometry::Tris& t, std::uint32_t first, std::uint32_t last, float z,
               const ZSpans* spans = nullptr);

    std::int64_t Length() const { return length_; }
    bool Has(std::uint32_t tri) const {
        const std::int64_t k = Slot(tri);
        return k >= 0 && present_[std::size_t(k)];
    }
    void Remove(std::uint32_t tri);
    // Removes and returns the lowest-numbered triangle still present (test Length first).
    std::uint32_t Pop();

    // The corner numbers of a cut triangle (removed or not), in the mesh's corner order. Equal
    // numbers mean the same position.
    const std::uint32_t* Corners(std::uint32_t tri) const {
        return &corners_[3 * std::size_t(order_[std::size_t(Slot(tri))])];
    }
    // Whether tri was cut by the plane (present or removed since).
    bool Cut(std::uint32_t tri) const {
        const std::int64_t k = Slot(tri);
        return k >= 0 && order_[std::size_t(k)] != kNotCut;
    }

    // Calls f(tri) for the triangles still present that touch corner c, lowest number first,
    // until f returns true.
    template <class F>
    bool Find(std::uint32_t c, F&& f) const {
        if (std::size_t(c) + 1 >= start_.size()) return false;
        for (std::uint32_t k = start_[c], e = start_[c + 1]; k < e; ++k) {
            const std::uint32_t tri = lists_[k];
            if (Has(tri) && f(tri)) return true;
        }
        return false;
    }

    // The cut triangles, ascending.
    const std::vector<std::uint32_t>& Triangles() const { return tris_; }

  private:
    static constexpr std::uint32_t kNotCut = 0xffffffffu;

    // A window can be far wider than the triangles its plane cuts (one tall support pillar keeps
    // its start low for millimetres): only its blocks that hold a cut triangle get entries.
    // Triangle tri sits in block tri / kBlock; a kept block has kBlock entries from
    // blockSlot_[block - firstBlock_] * kBlock, a passed one -1.
    std::int64_t Slot(std::uint32_t tri) const {
        if (tri < base_ || tri > last_) return -1;
        const std::int64_t b = blockSlot_[tri / ZSpans::kBlock - firstBlock_];
        return b < 0 ? -1 : b * ZSpans::kBlock + tri % ZSpans::kBlock;
    }

    std::uint32_t base_ = 0, last_ = 0, firstBlock_ = 0;
    std::vector<std::int32_t> blockSlot_;
    std::vector<std::uint32_t> tris_;
    std::vector<std::uint8_t> present_;   // by slot
    std::vector<std::uint32_t> order_;    // by slot: position in tris_, or kNotCut
    std::vector<std::uint32_t> corners_;  // three corner numbers per cut triangle
    // The triangles of each corner contiguously: lists_ from start_[c] to start_[c + 1].
    std::vector<std::uint32_t> start_, lists_;
    std::size_t cursor_ = 0;
    std::int64_t length_ = 0;
};

}  // namespace stiltwork::slicer::slice
