#pragma once
// Big tables and scratch lists on 2 MiB pages where the system allows it: random probes across
// tens of megabytes otherwise spend much of their time on address translation, and the first
// touch of fresh memory costs one fault per 4 KiB page.
#include <cstddef>
#include <cstdlib>

namespace stiltwork::geometry {

template <class T>
struct LargePageAllocator {
    using value_type = T;
    LargePageAllocator() = default;
    template <class U>
    LargePageAllocator(const LargePageAllocator<U>&) {}
    T* allocate(std::size_t n);
    void deallocate(T* p, std::size_t) { std::free(p); }
    bool operator==(const LargePageAllocator&) const = default;
};

void* AllocateLargePages(std::size_t bytes);

template <class T>
T* LargePageAllocator<T>::allocate(std::size_t n) {
    return static_cast<T*>(AllocateLargePages(n * sizeof(T)));
}

}  // namespace stiltwork::geometry
