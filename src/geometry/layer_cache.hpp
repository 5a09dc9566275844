#pragma once
// The triangles of one slicing layer still to be visited, with a lookup from vertex to the
// layer's triangles that use it. Removal is cheap: swap-with-last in each vertex list.
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "geometry/tris.hpp"

namespace stiltwork::geometry::cache {

class Layer {
  public:
    // sizeHint: expected number of distinct vertices.
    Layer(const Tris& t, int layerID, std::size_t sizeHint = 0);

    void Add(std::uint32_t tri);
    void Remove(std::uint32_t tri);
    // The current triangles of vertex v (empty when none).
    const std::vector<std::uint32_t>& Find(std::uint32_t v) const;
    // Removes and returns some remaining triangle; 0 when none is left (test Length first).
    std::uint32_t Pop();
    bool Has(std::uint32_t tri) const { return tri < triExists.size() && triExists[tri]; }

    std::int64_t Length = 0;
    int LayerID = 0;

  private:
    std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> m;
    std::vector<bool> triExists;
    const Tris* t;
};

}  // namespace stiltwork::geometry::cache
