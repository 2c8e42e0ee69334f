/*
 * Advances a 32-bit state and returns its bits 16 to 30, so equal states give equal sequences.
 */
#include "sim/random.h"

void random_restart(Random* random) { random->state = RANDOM_START_STATE; }

void random_start_at(Random* random, std::uint32_t state) { random->state = state; }

std::int32_t random_next(Random* random) {
    random->state = random->state * 1103515245u + 12345u;  // unsigned: wraps modulo 2^32
    return static_cast<std::int32_t>((random->state / 65536u) % 32768u);
}
