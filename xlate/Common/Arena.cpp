#include "Common/Arena.h"

#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace Kestrov {

void* BumpResource::NewBlockMemory(std::size_t size) {
    void* block = ::operator new(size);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    // Only the whole huge pages inside the block are marked, so the block is not made larger for
    // it; the mark is advice, and where huge pages are off or used up the block keeps small pages.
    // Smaller blocks stay on small pages: a partly used huge page would count for little gain.
    constexpr std::uintptr_t HugePage = std::uintptr_t{2} << 20;
    if (size >= 4 * HugePage) {
        auto start = reinterpret_cast<std::uintptr_t>(block);
        std::uintptr_t first = (start + HugePage - 1) & ~(HugePage - 1);
        std::uintptr_t last = (start + size) & ~(HugePage - 1);
        if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
    }
#endif
    return block;
}

} // namespace Kestrov
