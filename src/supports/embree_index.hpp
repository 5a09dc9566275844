#pragma once
// The planner's clearance rays answered by Embree's bounding volume hierarchy instead of the
// octree march: the true nearest hit along each ray, where the march answers the nearest hit of
// the first leaf that has any (farther at times, or none where a thin leaf is stepped over), and
// some twenty times faster per ray on the head model (bench/supports/bench_ray_index.cpp).
#include <atomic>
#include <memory>

#include "supports/voxel.hpp"

namespace stiltwork::supports {

class EmbreeIndex final : public RayIndex {
  public:
    // Builds over every triangle of mesh, which must outlive the index. Throws Error when
    // Embree cannot start.
    explicit EmbreeIndex(const Mesh& mesh);
    ~EmbreeIndex() override;
    EmbreeIndex(const EmbreeIndex&) = delete;
    EmbreeIndex& operator=(const EmbreeIndex&) = delete;

    // Both sides of every triangle count (the planner's casts are two-sided); the side hit
    // follows from the triangle's stored winding. start is not used: the ray runs from
    // rayOrigin along step for 1e6 mm, as the march's casts do.
    bool FirstHit(Vertex start, Vertex step, Vertex rayOrigin, RayCast& cast, Hit* first) const override;
    bool DoesIntersectFcts(Vertex start, Vertex step, Vertex rayOrigin, RayCast& cast) const override;

    // The most memory Embree held for the index while building it, bytes.
    long long PeakBytes() const { return peak_; }

  private:
    struct Handles;
    const Mesh& m_;
    std::unique_ptr<Handles> h_;
    std::atomic<long long> bytes_{0};
    std::atomic<long long> peak_{0};
};

// The index the planner uses: Embree's, or the octree when Embree cannot start.
std::unique_ptr<RayIndex> MakeRayIndex(Mesh& mesh);

}  // namespace stiltwork::supports
