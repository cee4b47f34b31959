#include "Common/Arena.h"
#include "Common/Failures.h"

#include <gtest/gtest.h>
#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

struct Counted {
    explicit Counted(int* counter) : counter(counter) {}
    ~Counted() { ++*counter; }
    int* counter;
    std::vector<int> payload = std::vector<int>(100, 7);
};

TEST(Arena, RunsDestructorsAndReleasesOnDestruction) {
    int destroyed = 0;
    {
        Kestrov::Arena arena;
        for (int i = 0; i < 1000; i++) arena.New<Counted>(&destroyed);
        EXPECT_EQ(destroyed, 0);
    }
    EXPECT_EQ(destroyed, 1000);
}

// Each object writes its id into the shared log when destroyed.
struct Logged {
    Logged(std::vector<int>* log, int id) : log(log), id(id) {}
    ~Logged() { log->push_back(id); }
    std::vector<int>* log;
    int id;
};

TEST(Arena, DestroysNewestFirst) {
    std::vector<int> log;
    {
        Kestrov::Arena arena;
        // Enough objects to spill past the arena's first block.
        for (int i = 0; i < 500; i++) arena.New<Logged>(&log, i);
    }
    ASSERT_EQ(log.size(), 500u);
    for (int i = 0; i < 500; i++) EXPECT_EQ(log[static_cast<size_t>(i)], 499 - i);
}

// A constructor that throws leaves no object behind: nothing of it is destroyed, and the objects
// made before it still are.
TEST(Arena, AThrowingConstructorRegistersNoDestructor) {
    struct Throws {
        explicit Throws(std::vector<int>* log) : log(log) { throw std::runtime_error("no"); }
        ~Throws() { log->push_back(-1); }
        std::vector<int>* log;
    };
    std::vector<int> log;
    {
        Kestrov::Arena arena;
        arena.New<Logged>(&log, 1);
        EXPECT_THROW(arena.New<Throws>(&log), std::runtime_error);
        arena.New<Logged>(&log, 2);
    }
    EXPECT_EQ(log, (std::vector<int>{2, 1}));
}

// Release runs every destructor once and leaves the arena ready for the next job, which reuses the
// same memory instead of growing; what the next job makes is destroyed once, with the arena.
TEST(Arena, ReleaseDestroysOnceAndReusesTheMemory) {
    std::vector<int> log;
    {
        Kestrov::Arena arena;
        Logged* first = arena.New<Logged>(&log, 1);
        arena.New<Logged>(&log, 2);
        for (int i = 0; i < 100; i++) arena.NewArray<int>(100);  // past the first block
        arena.Release();
        EXPECT_EQ(log, (std::vector<int>{2, 1}));
        arena.Release();
        EXPECT_EQ(log, (std::vector<int>{2, 1}));

        Logged* again = arena.New<Logged>(&log, 3);
        EXPECT_EQ(static_cast<void*>(again), static_cast<void*>(first));
        EXPECT_EQ(again->id, 3);
    }
    EXPECT_EQ(log, (std::vector<int>{2, 1, 3}));
}

TEST(Arena, KeepsEveryAlignment) {
    struct alignas(64) Line {
        std::byte bytes[64];
    };
    struct alignas(256) Page {
        std::byte bytes[3];
        ~Page() {}
    };
    Kestrov::Arena arena;
    for (int i = 0; i < 200; i++) {
        // Odd sizes in between so that each over-aligned request starts from a misaligned position.
        char* c = arena.New<char>('x');
        Line* line = arena.New<Line>();
        Page* page = arena.New<Page>();
        double* d = arena.NewArray<double>(static_cast<size_t>(i % 3));
        long double* ld = arena.New<long double>(1.0L);
        EXPECT_EQ(*c, 'x');
        EXPECT_EQ(reinterpret_cast<uintptr_t>(line) % alignof(Line), 0u) << i;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(page) % alignof(Page), 0u) << i;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(d) % alignof(double), 0u) << i;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(ld) % alignof(long double), 0u) << i;
    }
}

// Arrays come value-initialised (even in memory that a released job used), do not overlap one another or later objects, and a count of zero
// still gives a usable pointer; one larger than the arena's first block is whole too, and so is one
// in a block large enough to be marked for huge pages.
TEST(Arena, ArraysAreZeroedAndDisjoint) {
    struct Case {
        size_t count;
    };
    const Case cases[] = {{0}, {1}, {7}, {1000}, {100000}, {3000000}};
    Kestrov::Arena arena;
    // Memory that a previous job left dirty.
    uint32_t* dirty = arena.NewArray<uint32_t>(1000);
    for (size_t i = 0; i < 1000; i++) dirty[i] = 0xFFFFFFFFu;
    arena.Release();
    std::vector<std::pair<uint32_t*, size_t>> arrays;
    for (const Case& c : cases) {
        uint32_t* items = arena.NewArray<uint32_t>(c.count);
        ASSERT_NE(items, nullptr) << c.count;
        for (size_t i = 0; i < c.count; i++) ASSERT_EQ(items[i], 0u) << c.count << " " << i;
        for (size_t i = 0; i < c.count; i++) items[i] = static_cast<uint32_t>(c.count);
        arrays.emplace_back(items, c.count);
        arena.New<uint32_t>(0xDEADBEEFu);
    }
    for (const auto& [items, count] : arrays) {
        for (size_t i = 0; i < count; i++) ASSERT_EQ(items[i], count) << count << " " << i;
    }
}

// Containers drawing from the arena keep working as they grow past its first block.
TEST(Arena, ResourceServesGrowingContainers) {
    Kestrov::Arena arena;
    auto* values = arena.New<std::pmr::vector<int>>(arena.Resource());
    for (int i = 0; i < 10000; i++) values->push_back(i);
    for (int i = 0; i < 10000; i++) ASSERT_EQ((*values)[static_cast<size_t>(i)], i);
}

TEST(Failures, KindsAndDefaultMessages) {
    Kestrov::NotImplementedException e;
    EXPECT_STREQ(e.Kind(), "NotImplementedException");
    EXPECT_STREQ(e.what(), "The method or operation is not implemented.");
    Kestrov::ArgumentException a("bad");
    EXPECT_STREQ(a.Kind(), "ArgumentException");
    EXPECT_STREQ(a.what(), "bad");
}

} // namespace
