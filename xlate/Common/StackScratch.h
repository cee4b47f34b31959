#pragma once
// Room for a short-lived container in the frame of the function that uses it: a copy of a use set
// taken before its users change, the sources of one operation. What does not fit goes to the heap.
#include <cstddef>
#include <memory_resource>

#include "Common/Arena.h"

namespace Kestrov {

template <std::size_t Bytes>
class StackScratch {
public:
    StackScratch() = default;
    StackScratch(const StackScratch&) = delete;
    StackScratch& operator=(const StackScratch&) = delete;

    std::pmr::memory_resource* Resource() { return &resource_; }

private:
    alignas(std::max_align_t) std::byte buffer_[Bytes];
    BumpResource resource_{buffer_, Bytes};
};

} // namespace Kestrov
