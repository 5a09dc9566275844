/*
 * Keeps the pairs in a power-of-two slot array, where the mask wraps a probe and an empty slot
 * ends it. Insertion asks the recent table first, then makes room, then probes; Find reads the
 * large array alone.
 */
#include "geometry/weld_map.hpp"

#include <algorithm>
#include <bit>

namespace stiltwork::geometry {

WeldMap::WeldMap(std::size_t expected) {
    // At most 70 % full, so probe runs stay short (and mostly within one cache line).
    std::size_t capacity = std::bit_ceil(std::max<std::size_t>(16, expected * 10 / 7 + 1));
    // For 1000 expected entries this is 1429 rounded up to 2048.
    slots_.resize(capacity);
    mask_ = capacity - 1;
}

std::uint32_t WeldMap::Find(WeldKey key) const {
    if (slots_.empty()) return None;
    for (std::size_t i = Hash(key) & mask_;; i = (i + 1) & mask_) {
        const Slot& s = slots_[i];
        if (s.value == None) return None;
        if (s.key == key) return s.value;
    }
}

// The hash must equal Hash(key), because Grow places entries by it, and candidate must not be
// None, which marks a free slot.
std::uint32_t WeldMap::FindOrInsert(WeldKey key, std::size_t hash, std::uint32_t candidate) {
    if (recent_.empty()) recent_.resize(RecentSize);
    // Entries are never removed, so a remembered pair stays true.
    Slot& r = recent_[RecentIndex(hash)];
    if (r.value != None && r.key == key) return r.value;
    // Growing before the probe keeps a free slot to stop at; 16 slots take 11 entries.
    if ((size_ + 1) * 10 > slots_.size() * 7) Grow();
    for (std::size_t i = hash & mask_;; i = (i + 1) & mask_) {
        Slot& s = slots_[i];
        if (s.value == None) {
            s.key = key;
            s.value = candidate;
            ++size_;
            r = s;
            return None;
        }
        if (s.key == key) {
            r = s;
            return s.value;
        }
    }
}

void WeldMap::Grow() {
    auto old = std::move(slots_);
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
