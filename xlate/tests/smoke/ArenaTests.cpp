#include "Common/Arena.h"
#include "Common/Failures.h"

#include <gtest/gtest.h>
#include <string>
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

TEST(Failures, KindsAndDefaultMessages) {
    Kestrov::NotImplementedException e;
    EXPECT_STREQ(e.Kind(), "NotImplementedException");
    EXPECT_STREQ(e.what(), "The method or operation is not implemented.");
    Kestrov::ArgumentException a("bad");
    EXPECT_STREQ(a.Kind(), "ArgumentException");
    EXPECT_STREQ(a.what(), "bad");
}

} // namespace
