/*
 * Keeps a layer's unvisited triangles in a map from vertex index to triangle list, beside a
 * presence flag per triangle and a running Length. Add and Remove update all three together; Find
 * reads the lists, and Pop takes a listed triangle whose flag is set. The Tris is held by pointer,
 * so it must outlive the Layer.
 */
#include "geometry/layer_cache.hpp"

namespace stiltwork::geometry::cache {
namespace {
const std::vector<std::uint32_t> kNone;
}

Layer::Layer(const Tris& tris, int layerID, std::size_t sizeHint)
    : LayerID(layerID), triExists(tris.Count(), false), t(&tris) {
    m.reserve(sizeHint);
}

void Layer::Add(std::uint32_t tri) {
    if (tri >= triExists.size()) triExists.resize(std::size_t(tri) + 1, false);
    ++Length;
    triExists[tri] = true;
    for (int k = 0; k < 3; ++k) m[t->VertexID(tri, k)].push_back(tri);
}

void Layer::Remove(std::uint32_t tri) {
    --Length;
    if (tri < triExists.size()) triExists[tri] = false;
    for (int k = 0; k < 3; ++k) {
        auto it = m.find(t->VertexID(tri, k));
        if (it == m.end()) continue;
        std::vector<std::uint32_t>& list = it->second;
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (list[i] != tri) continue;
            list[i] = list.back();
            list.pop_back();
            break;
        }
        // Emptied lists go, so that Pop finds a remaining triangle at the first entry.
        if (list.empty()) m.erase(it);
    }
}

const std::vector<std::uint32_t>& Layer::Find(std::uint32_t v) const {
    auto it = m.find(v);
    return it == m.end() ? kNone : it->second;
}

std::uint32_t Layer::Pop() {
    for (const auto& [vertex, list] : m) {
        for (std::uint32_t tri : list) {
            if (!Has(tri)) continue;
            // Remove may erase the map entry both loops are walking, so the function returns at
            // once, with tri held as a copy.
            Remove(tri);
            return tri;
        }
    }
    return 0;
}

}  // namespace stiltwork::geometry::cache
