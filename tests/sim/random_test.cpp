/*
 * Pins the random generator to exact numbers, so that runs with the same start and the same number
 * of calls repeat. A call replaces the state and derives its result from the new one.
 */
#include "sim/random.h"

#include <gtest/gtest.h>

#include <cstdint>

TEST(Random, StartsWithTheFixedSequence) {
    // A new generator needs no restart: it already stands at the fixed start.
    Random random;
    EXPECT_EQ(16838, random_next(&random));
    EXPECT_EQ(5758, random_next(&random));
    EXPECT_EQ(10113, random_next(&random));
}

TEST(Random, RestartGoesBackToTheStart) {
    Random random;
    for (int i = 0; i < 10; ++i) (void)random_next(&random);
    random_restart(&random);
    EXPECT_EQ(RANDOM_START_STATE, random.state);
    EXPECT_EQ(16838, random_next(&random));
}

TEST(Random, AnotherStartGivesAnotherSequence) {
    Random random;
    random_start_at(&random, RANDOM_START_STATE);
    EXPECT_EQ(16838, random_next(&random));
    random_start_at(&random, 2);
    // 2 * 1103515245 + 12345 = 2207042835; divided by 65536 that is 33676, and modulo 32768 it is
    // 908.
    EXPECT_EQ(908, random_next(&random));
    EXPECT_EQ(22817, random_next(&random));
    random_start_at(&random, 2);
    EXPECT_EQ(908, random_next(&random));
}

// The state wraps modulo 2^32, and every value stays within 0..RANDOM_MAX.
TEST(Random, ValuesStayInRangeAcrossTheWrap) {
    Random random;
    random.state = 0xFFFFFFFFu;
    // (0xFFFFFFFF * 1103515245 + 12345) mod 2^32 = 3191464396; / 65536 = 48697; % 32768 = 15929.
    EXPECT_EQ(15929, random_next(&random));
    EXPECT_EQ(3191464396u, random.state);

    random_restart(&random);
    // Each bound starts at the opposite end, so the draws themselves must bring it to 0 or
    // RANDOM_MAX.
    std::int32_t lowest = RANDOM_MAX;
    std::int32_t highest = 0;
    for (int i = 0; i < 100000; ++i) {
        const std::int32_t v = random_next(&random);
        ASSERT_GE(v, 0);
        ASSERT_LE(v, RANDOM_MAX);
        if (v < lowest) lowest = v;
        if (v > highest) highest = v;
    }
    EXPECT_EQ(0, lowest);
    EXPECT_EQ(RANDOM_MAX, highest);
}
