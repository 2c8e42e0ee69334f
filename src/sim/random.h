// Random: the one pseudo-random sequence a run draws from (backoff times, route lifetimes).
// It is the portable generator of the C standard's example, so every platform draws the same
// values. A run starts it from the same state unless asked for another one (quillmarsh-run
// --seed), so the same input gives the same run.
#pragma once

#include <cstdint>

inline constexpr std::int32_t RANDOM_MAX = 32767;
inline constexpr std::uint32_t RANDOM_START_STATE = 1;

struct Random {
    std::uint32_t state = RANDOM_START_STATE;
};

// Back to the fixed start: the next draws are 16838, 5758, 10113, ...
void random_restart(Random* random);
// Starts the sequence from the given state; RANDOM_START_STATE gives the fixed start.
void random_start_at(Random* random, std::uint32_t state);
// The next value of the sequence, 0 to RANDOM_MAX.
std::int32_t random_next(Random* random);
