// RouteIndex: the cell number of each target's entry in a routing table, so that a lookup
// costs a probe or two in one small block of 8-byte slots instead of a walk of the entry list.
#pragma once

#include <cstdint>

#include "core/hash_index.h"

// The cell number that stands for none.
inline constexpr std::uint32_t NO_CELL = 0xFFFFFFFFu;

using RouteIndex = HashIndex<std::int32_t, std::uint32_t, NO_CELL>;
