// Random: the one pseudo-random sequence a run draws from (backoff times, route lifetimes).
// It is the portable generator of the C standard's example, so every platform draws the same
// values; it always starts from the same state and is never seeded.
#pragma once

#include <cstdint>

inline constexpr std::int32_t RANDOM_MAX = 32767;
inline constexpr std::uint32_t RANDOM_START_STATE = 1;

struct Random {
    std::uint32_t state = RANDOM_START_STATE;
};

// Back to the fixed start: the next draws are 16838, 5758, 10113, ...
void random_restart(Random* random);
// The next value of the sequence, 0 to RANDOM_MAX.
std::int32_t random_next(Random* random);
