#include "geometry/large_pages.hpp"

#include <cstdint>
#include <cstdlib>
#include <new>

#include <sys/mman.h>

namespace stiltwork::geometry {

namespace {

// Under AddressSanitizer the blocks come from its allocator, which then watches them for reads
// and writes past their end (mappings of our own would hide those).
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kOwnMappings = false;
#else
constexpr bool kOwnMappings = true;
#endif

std::size_t WholeLargePages(std::size_t bytes) { return (bytes + kLargePage - 1) / kLargePage * kLargePage; }

}  // namespace

void* AllocateLargePages(std::size_t bytes) {
    if (bytes < kLargePage || !kOwnMappings) {
        void* p = std::malloc(bytes ? bytes : 1);
        if (!p) throw std::bad_alloc();
        return p;
    }
    // A mapping of its own, not the allocator's memory: the advice for large pages stays with
    // the pages it was given for, and a block taken from the allocator's heap would leave it on
    // that heap once freed. The kernel's background collapsing then fills every 2 MiB stretch of
    // it that still holds one used page with a whole large page, so memory that work had freed
    // and handed back came back resident by itself while the editor sat idle.
    const std::size_t size = WholeLargePages(bytes);
    const std::size_t reserved = size + kLargePage;
    void* base = mmap(nullptr, reserved, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) throw std::bad_alloc();
    // Aligned to a large page, the slack before and after given back.
    const auto start = reinterpret_cast<std::uintptr_t>(base);
    const std::uintptr_t aligned = (start + kLargePage - 1) & ~std::uintptr_t(kLargePage - 1);
    if (aligned > start) munmap(base, aligned - start);
    const std::uintptr_t end = start + reserved;
    if (end > aligned + size) munmap(reinterpret_cast<void*>(aligned + size), end - (aligned + size));
    madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);
    return reinterpret_cast<void*>(aligned);
}

void FreeLargePages(void* p, std::size_t bytes) noexcept {
    if (p == nullptr) return;
    if (bytes < kLargePage || !kOwnMappings) {
        std::free(p);
        return;
    }
    munmap(p, WholeLargePages(bytes));
}

}  // namespace stiltwork::geometry
