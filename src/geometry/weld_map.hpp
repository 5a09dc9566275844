#pragma once
// The de-duplication map of mesh building: quantised vertex key -> vertex index. Open addressing
// with linear probing over one flat array, so welding millions of corners stays in cache-friendly
// memory and never allocates per entry.
#include <cstddef>
#include <cstdint>
#include <vector>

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
    std::uint32_t FindOrInsert(WeldKey key, std::uint32_t candidate);
    std::uint32_t Find(WeldKey key) const;
    std::size_t Size() const { return size_; }
    std::size_t Capacity() const { return slots_.size(); }

private:
    struct Slot {
        WeldKey key;
        std::uint32_t value = None;
    };
    static std::size_t Hash(WeldKey key);
    void Grow();

    std::vector<Slot> slots_;
    std::size_t size_ = 0;
    std::size_t mask_ = 0;
};

}  // namespace stiltwork::geometry
