#pragma once
// Big tables and scratch lists on 2 MiB pages where the system allows it: random probes across
// tens of megabytes otherwise spend much of their time on address translation, and the first
// touch of fresh memory costs one fault per 4 KiB page.
#include <cstddef>
#include <cstdlib>
#include <new>
#include <utility>

namespace stiltwork::geometry {

inline constexpr std::size_t kLargePage = std::size_t(2) << 20;
// Blocks from this size up get a mapping of their own from the allocator in the editor's process
// (start-up fixes its threshold here), so they go back to the system the moment they are freed.
inline constexpr std::size_t kOwnMappingBytes = std::size_t(16) << 20;

// Blocks of a large page and more are mappings of their own, aligned to a large page and
// advised to use them; smaller ones (and all of them under AddressSanitizer) come from malloc.
// FreeLargePages takes the size that was asked for.
void* AllocateLargePages(std::size_t bytes);
void FreeLargePages(void* p, std::size_t bytes) noexcept;

template <class T>
struct LargePageAllocator {
    using value_type = T;
    LargePageAllocator() = default;
    template <class U>
    LargePageAllocator(const LargePageAllocator<U>&) {}
    T* allocate(std::size_t n);
    void deallocate(T* p, std::size_t n) noexcept { FreeLargePages(p, n * sizeof(T)); }
    // Elements made without a value are default-initialised, not zeroed: these lists are
    // scratch space written before it is read, and zeroing tens of megabytes first would cost
    // a whole extra pass over memory. Types with member initialisers still get them.
    template <class U>
    void construct(U* p) noexcept(noexcept(::new (static_cast<void*>(p)) U)) {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
    bool operator==(const LargePageAllocator&) const = default;
};

template <class T>
T* LargePageAllocator<T>::allocate(std::size_t n) {
    return static_cast<T*>(AllocateLargePages(n * sizeof(T)));
}

}  // namespace stiltwork::geometry
