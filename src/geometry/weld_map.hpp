#pragma once
// The de-duplication map of mesh building: quantised vertex key -> vertex index. Open addressing
// with linear probing over one flat array, so welding millions of corners never allocates per
// entry. In front of it sits a small direct-mapped table of recently seen keys: consecutive
// triangles of a model file mostly share corners, and those lookups are then answered from the
// processor cache instead of a random read of the large table.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "geometry/large_pages.hpp"

namespace stiltwork::geometry {

struct WeldKey {
    std::int32_t X = 0, Y = 0, Z = 0;
    bool operator==(const WeldKey&) const = default;
};

class WeldMap {
  public:
    static constexpr std::uint32_t None = 0xFFFFFFFFu;

    WeldMap() = default;
    // Sized so that `expected` entries fit without growing.
    explicit WeldMap(std::size_t expected);

    // The index stored for key, or, when absent, stores `candidate` and returns None.
    std::uint32_t FindOrInsert(WeldKey key, std::uint32_t candidate) { return FindOrInsert(key, Hash(key), candidate); }
    std::uint32_t FindOrInsert(WeldKey key, std::size_t hash, std::uint32_t candidate);
    // Starts loading the slot of a key that will be looked up soon, so that the lookups of a
    // triangle's three corners wait for memory together rather than one after another.
    void Prefetch(WeldKey key, std::size_t hash) const {
        if (slots_.empty()) return;
        if (!recent_.empty()) {
            const Slot& r = recent_[RecentIndex(hash)];
            if (r.value != None && r.key == key) return;
        }
        __builtin_prefetch(&slots_[hash & mask_]);
    }
    // Inline: it runs for every corner of every triangle read.
    static std::size_t Hash(WeldKey key) {
        std::uint64_t h = std::uint64_t(std::uint32_t(key.X)) * 0x9E3779B97F4A7C15ull;
        h ^= std::uint64_t(std::uint32_t(key.Y)) * 0xC2B2AE3D27D4EB4Full;
        h ^= std::uint64_t(std::uint32_t(key.Z)) * 0x165667B19E3779F9ull;
        h ^= h >> 29;
        h *= 0xBF58476D1CE4E5B9ull;
        h ^= h >> 32;
        return std::size_t(h);
    }
    std::uint32_t Find(WeldKey key) const;
    std::size_t Size() const { return size_; }
    std::size_t Capacity() const { return slots_.size(); }

  private:
    struct Slot {
        WeldKey key;
        std::uint32_t value = None;
    };
    void Grow();
    static std::size_t RecentIndex(std::size_t hash) { return (hash >> 40) & (RecentSize - 1); }
    static constexpr std::size_t RecentSize = 4096;

    std::vector<Slot, LargePageAllocator<Slot>> slots_;
    std::vector<Slot> recent_;  // allocated on the first insertion
    std::size_t size_ = 0;
    std::size_t mask_ = 0;
};

}  // namespace stiltwork::geometry
