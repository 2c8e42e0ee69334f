/*
 * Maps a target id to a cell number in an open-addressed hash table with linear probing. A slot
 * whose cell is NO_CELL is free, and the table size is a power of two, so masking wraps a probe
 * past the last slot. set keeps the table at most half full, which leaves a free slot to end each
 * search. erase closes the gap it makes instead of leaving a marker.
 */
#include "station/route_index.h"

#include <utility>

std::size_t RouteIndex::home(std::int32_t target) const {
    // Fibonacci hashing: the high bits of the product spread neighbouring ids apart.
    const std::uint64_t product =
        static_cast<std::uint64_t>(static_cast<std::uint32_t>(target)) * 0x9E3779B97F4A7C15u;
    return static_cast<std::size_t>(product >> shift_);
}

std::uint32_t RouteIndex::find(std::int32_t target) const {
    // An empty index may have no slots and a shift of 64, with which home must not be called.
    if (count_ == 0) return NO_CELL;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = home(target);; i = (i + 1) & mask) {
        const Slot& slot = slots_[i];
        if (slot.cell == NO_CELL || slot.target == target) return slot.cell;
    }
}

void RouteIndex::grow() {
    std::vector<Slot> larger(slots_.empty() ? 16 : slots_.size() * 2);  // may throw
    std::swap(slots_, larger);
    // One less for each doubling: 16 slots give a shift of 60, so home yields 0 to 15.
    shift_ = 64;
    for (std::size_t s = slots_.size(); s > 1; s >>= 1) --shift_;
    const std::size_t mask = slots_.size() - 1;
    for (const Slot& slot : larger) {
        if (slot.cell == NO_CELL) continue;
        std::size_t i = home(slot.target);
        while (slots_[i].cell != NO_CELL) i = (i + 1) & mask;
        slots_[i] = slot;
    }
}

void RouteIndex::set(std::int32_t target, std::uint32_t cell) {
    if (count_ != 0) {
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = home(target); slots_[i].cell != NO_CELL; i = (i + 1) & mask) {
            if (slots_[i].target == target) {
                slots_[i].cell = cell;
                return;
            }
        }
    }
    // With 16 slots the eighth target still fits (16 > 16 fails); the ninth doubles the table to
    // 32.
    if ((count_ + 1) * 2 > slots_.size()) grow();
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = home(target);
    while (slots_[i].cell != NO_CELL) i = (i + 1) & mask;
    slots_[i] = Slot{target, cell};
    ++count_;
}

void RouteIndex::erase(std::int32_t target) {
    if (count_ == 0) return;
    const std::size_t mask = slots_.size() - 1;
    std::size_t hole = home(target);
    while (slots_[hole].cell != NO_CELL && slots_[hole].target != target) hole = (hole + 1) & mask;
    if (slots_[hole].cell == NO_CELL) return;
    // Moves back every later slot of the run that may sit in the hole, so that no probe
    // meets a free slot before its target.
    for (std::size_t next = (hole + 1) & mask; slots_[next].cell != NO_CELL;
         next = (next + 1) & mask) {
        const std::size_t wanted = home(slots_[next].target);
        // A slot stays when its home lies after the hole and up to next. With hole 3 and next 5,
        // home 4 stays and home 3 moves; after a wrap, with hole 14 and next 1, home 15 stays and
        // home 13 moves.
        const bool movable = hole <= next ? (wanted <= hole || wanted > next)
                                          : (wanted <= hole && wanted > next);
        if (movable) {
            slots_[hole] = slots_[next];
            hole = next;
        }
    }
    slots_[hole] = Slot{};
    --count_;
}

void RouteIndex::clear() {
    slots_.clear();
    count_ = 0;
    shift_ = 64;
}
