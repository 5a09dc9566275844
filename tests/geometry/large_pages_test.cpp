#include <gtest/gtest.h>

#include <malloc.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "geometry/large_pages.hpp"
#include "geometry/tris.hpp"
#include "support/sanitizer.hpp"

namespace stiltwork::geometry {
namespace {

// The VmFlags of the mapping that holds address p ("" when no mapping does).
std::string FlagsAt(const void* p) {
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool inside = false;
    while (std::getline(smaps, line)) {
        unsigned long lo = 0, hi = 0;
        if (std::sscanf(line.c_str(), "%lx-%lx ", &lo, &hi) == 2 && line.find(' ') > line.find('-')) {
            inside = at >= lo && at < hi;
        } else if (inside && line.starts_with("VmFlags:")) {
            return line + " ";
        }
    }
    return "";
}

bool Advised(const void* p) { return FlagsAt(p).find(" hg ") != std::string::npos; }

bool KernelHasLargePages() { return std::filesystem::exists("/sys/kernel/mm/transparent_hugepage/enabled"); }

class LargePages : public ::testing::Test {
  protected:
    // The editor's own allocator set-up: blocks below this size come from the allocator's heap,
    // where advice given to a block would outlive it.
    void SetUp() override {
        mallopt(M_MMAP_THRESHOLD, int(kOwnMappingBytes));
        mallopt(M_TRIM_THRESHOLD, 2 << 20);
    }
};

// A block on large pages takes the advice with it when it is freed: left on the allocator's
// heap, the kernel fills the freed memory with large pages again while the editor idles.
TEST_F(LargePages, AdviceGoesWithTheBlock) {
    if (stiltwork::testing::kAddressSanitizer) GTEST_SKIP() << "the blocks come from the sanitizer's allocator";
    for (std::size_t bytes : {std::size_t(24) << 20, std::size_t(3) << 20, (std::size_t(5) << 20) + 4, kLargePage}) {
        SCOPED_TRACE(bytes);
        const void* where = nullptr;
        std::vector<char> later;
        {
            std::vector<std::uint32_t, LargePageAllocator<std::uint32_t>> list(bytes / 4);
            where = list.data() + list.size() / 2;
            // Something allocated after the block and still in use when it goes, as in a
            // running editor: a heap cannot shrink past it (larger than the free room an
            // aligned block leaves before it, so it lands behind the block).
            later.resize(kOwnMappingBytes / 2);
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(list.data()) % kLargePage, 0u);
            list.front() = 1;
            list.back() = 2;
            EXPECT_EQ(list.front() + list.back(), 3u);
            if (KernelHasLargePages()) {
                EXPECT_TRUE(Advised(where)) << FlagsAt(where);
            }
        }
        EXPECT_FALSE(Advised(where)) << FlagsAt(where);
    }
    // Small blocks stay with malloc and are never advised.
    std::vector<std::uint32_t, LargePageAllocator<std::uint32_t>> small(1000, 7);
    EXPECT_EQ(small[999], 7u);
    EXPECT_FALSE(Advised(small.data()));
}

// A mesh's lists ask for large pages only when they are mappings of their own.
TEST_F(LargePages, MeshListsAreAdvisedOnlyWhenMappedOnTheirOwn) {
    Tris medium;
    medium.Reserve(400000);  // 4.8 MB of indices: on the allocator's heap
    const auto* middle = medium.T.data() + medium.T.capacity() / 2;
    EXPECT_FALSE(Advised(middle)) << FlagsAt(middle);
    if (!KernelHasLargePages()) return;
    Tris big;
    big.Reserve(1600000);  // 19.2 MB of indices: a mapping of its own
    EXPECT_TRUE(Advised(big.T.data() + big.T.capacity() / 2)) << FlagsAt(big.T.data());
}

}  // namespace
}  // namespace stiltwork::geometry
