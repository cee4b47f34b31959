// Generator frames go back to a free list of their size and the next frame of that size takes the
// same memory; frames of other sizes, and frames without an allocator, keep to themselves.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "Shader/CodeGen/Spirv/GeneratorTask.h"

using Kestrov::Graphics::Shader::CodeGen::Spirv::FrameAllocator;

TEST(FrameAllocatorTest, FreedFramesServeTheNextFrameOfTheirSize) {
    FrameAllocator frames;
    struct Case {
        std::size_t First;
        std::size_t Second;
        bool Same;
    };
    const Case cases[] = {{100, 100, true}, {100, 90, true}, {100, 200, false}, {16, 400, false}, {1000, 1000, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.First << " then " << c.Second);
        void* first = frames.Allocate(c.First);
        std::memset(first, 0xAB, c.First);
        FrameAllocator::Free(first);
        void* second = frames.Allocate(c.Second);
        EXPECT_EQ(second == first, c.Same);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(second) % __STDCPP_DEFAULT_NEW_ALIGNMENT__, 0u);
        FrameAllocator::Free(second);
    }
    // Two live frames of one size are two places; freed in either order, both come back.
    void* a = frames.Allocate(64);
    void* b = frames.Allocate(64);
    EXPECT_NE(a, b);
    FrameAllocator::Free(a);
    FrameAllocator::Free(b);
    void* c = frames.Allocate(64);
    void* d = frames.Allocate(64);
    EXPECT_TRUE((c == a && d == b) || (c == b && d == a));
    FrameAllocator::Free(c);
    FrameAllocator::Free(d);
    // Too large for a size class, or made without an allocator: from the heap and back to it.
    void* large = frames.Allocate(1 << 20);
    std::memset(large, 0, 1 << 20);
    FrameAllocator::Free(large);
    void* unowned = FrameAllocator::Unowned(48);
    FrameAllocator::Free(unowned);
}
