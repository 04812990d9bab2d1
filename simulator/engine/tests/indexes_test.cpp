#include "indexes.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <numeric>

namespace {

// Oracle: std::gcd for every pair of species counts a layer can produce.
TEST(MCM, IsTheGreatestCommonDivisorOfCounts)
{
    for (int a = 0; a <= 60; ++a)
        for (int b = 0; b <= 60; ++b)
            ASSERT_EQ(MCM(a, b), std::gcd(a, b)) << a << ", " << b;
    EXPECT_EQ(MCM(-4, -6), 1); // no divisor is tried for two negative values
    EXPECT_EQ(MCM(-7, 0), -7); // b = 0 gives a as it stands
}

// Oracle: the C library's own rand(). srand(1) restarts it exactly as a
// process that never seeds it starts.
TEST(LibcRandom, ReproducesTheCLibraryRand)
{
    for (unsigned seed : {1u, 2u, 12345u, 4000000000u}) {
        std::srand(seed);
        LibcRandom own(seed);
        for (int i = 0; i < 100000; ++i)
            ASSERT_EQ(own.Next(), std::rand()) << "seed " << seed << ", value " << i;
    }
    std::srand(1);
    LibcRandom unseeded;
    EXPECT_EQ(unseeded.Next(), std::rand());
    EXPECT_EQ(LibcRandom::Max, RAND_MAX);
}

TEST(LibcRandom, SeedZeroActsAsOne)
{
    LibcRandom zero(0), one(1);
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(zero.Next(), one.Next());
}

// Published first values of glibc's unseeded rand(), independent of this host.
TEST(LibcRandom, FirstValuesOfTheUnseededSequence)
{
    LibcRandom r;
    const int32_t expected[] = {1804289383, 846930886, 1681692777, 1714636915, 1957747793};
    for (int32_t v : expected)
        EXPECT_EQ(r.Next(), v);
}

} // namespace
