#include "geometry/weld_map.hpp"

#include <algorithm>
#include <bit>

namespace stiltwork::geometry {

WeldMap::WeldMap(std::size_t expected) {
    // At most half full, so probe runs stay short.
    std::size_t capacity = std::bit_ceil(std::max<std::size_t>(16, expected * 2));
    slots_.resize(capacity);
    mask_ = capacity - 1;
}

std::size_t WeldMap::Hash(WeldKey key) {
    std::uint64_t h = std::uint64_t(std::uint32_t(key.X)) * 0x9E3779B97F4A7C15ull;
    h ^= std::uint64_t(std::uint32_t(key.Y)) * 0xC2B2AE3D27D4EB4Full;
    h ^= std::uint64_t(std::uint32_t(key.Z)) * 0x165667B19E3779F9ull;
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 32;
    return std::size_t(h);
}

std::uint32_t WeldMap::Find(WeldKey key) const {
    if (slots_.empty()) return None;
    for (std::size_t i = Hash(key) & mask_;; i = (i + 1) & mask_) {
        const Slot& s = slots_[i];
        if (s.value == None) return None;
        if (s.key == key) return s.value;
    }
}

std::uint32_t WeldMap::FindOrInsert(WeldKey key, std::uint32_t candidate) {
    if ((size_ + 1) * 2 > slots_.size()) Grow();
    for (std::size_t i = Hash(key) & mask_;; i = (i + 1) & mask_) {
        Slot& s = slots_[i];
        if (s.value == None) {
            s.key = key;
            s.value = candidate;
            ++size_;
            return None;
        }
        if (s.key == key) return s.value;
    }
}

void WeldMap::Grow() {
    std::vector<Slot> old = std::move(slots_);
    std::size_t capacity = std::max<std::size_t>(16, old.size() * 2);
    slots_.assign(capacity, Slot{});
    mask_ = capacity - 1;
    for (const Slot& s : old) {
        if (s.value == None) continue;
        std::size_t i = Hash(s.key) & mask_;
        while (slots_[i].value != None) i = (i + 1) & mask_;
        slots_[i] = s;
    }
}

}  // namespace stiltwork::geometry
