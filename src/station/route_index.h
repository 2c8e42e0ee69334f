// RouteIndex: the cell number of each target's entry in a routing table, in one open-addressing
// hash table of 8-byte slots (linear probing, backward-shift removal), so that a lookup costs a
// probe or two in one small block of memory instead of a walk of the entry list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The cell number that stands for none.
inline constexpr std::uint32_t NO_CELL = 0xFFFFFFFFu;

class RouteIndex {
public:
    // The cell stored for the target, or NO_CELL.
    std::uint32_t find(std::int32_t target) const;
    // Stores or replaces the target's cell. Replacing never allocates; a new target may throw
    // std::bad_alloc when the table cannot grow, and the index is then unchanged.
    void set(std::int32_t target, std::uint32_t cell);
    void erase(std::int32_t target);
    void clear();

private:
    struct Slot {
        std::int32_t target = 0;
        std::uint32_t cell = NO_CELL;  // NO_CELL: the slot is free
    };
    std::size_t home(std::int32_t target) const;
    void grow();

    std::vector<Slot> slots_;  // a power of two long, at most half full
    std::size_t count_ = 0;
    int shift_ = 64;
};
