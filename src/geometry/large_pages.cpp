/*
 * Allocates memory that std::free can release.
 */
#include "geometry/large_pages.hpp"

#include <new>

#include <sys/mman.h>

namespace stiltwork::geometry {

void* AllocateLargePages(std::size_t bytes) {
    constexpr std::size_t page = std::size_t(2) << 20;
    void* p = nullptr;
    if (bytes >= page) {
        // The size must be a multiple of the alignment: 3 MiB becomes 4.
        p = std::aligned_alloc(page, (bytes + page - 1) / page * page);
        if (p) madvise(p, bytes, MADV_HUGEPAGE);
    } else {
        // malloc(0) may return null, which would look like exhausted memory.
        p = std::malloc(bytes ? bytes : 1);
    }
    if (!p) throw std::bad_alloc();
    return p;
}

}  // namespace stiltwork::geometry
