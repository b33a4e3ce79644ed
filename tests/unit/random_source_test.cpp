// Each thread draws from its own engine: a collector's seeding and draws
// neither change nor repeat another's sequence.
#include "random_source.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

std::vector<uint32_t> Draws(int count) {
    std::vector<uint32_t> draws;
    for (int i = 0; i < count; ++i) draws.push_back(RandomWord());
    return draws;
}

TEST(RandomSourceTest, AThreadsSequenceIsItsOwn) {
    SeedRandom(4711);
    const std::vector<uint32_t> alone = Draws(8);

    SeedRandom(4711);
    const std::vector<uint32_t> first = Draws(3);
    // Another collector's thread seeds (with another time) and draws
    // meanwhile; with one engine for the process this thread's next values
    // would be that thread's.
    std::vector<uint32_t> other;
    std::thread([&other] {
        SeedRandom(1);
        other = Draws(1000);
    }).join();
    std::vector<uint32_t> together = first;
    for (uint32_t value : Draws(5)) together.push_back(value);
    EXPECT_EQ(together, alone);
    EXPECT_NE(std::vector<uint32_t>(other.begin(), other.begin() + 8), alone);

    // Threads that never seeded draw different sequences.
    std::vector<uint32_t> a, b;
    std::thread([&a] { a = Draws(4); }).join();
    std::thread([&b] { b = Draws(4); }).join();
    EXPECT_NE(a, b);
}

}  // namespace
