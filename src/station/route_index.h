// RouteIndex: the list node of each target's entry in a routing table, in one open-addressing
// hash table (linear probing, backward-shift removal), so that a lookup costs a probe or two
// in one block of memory instead of a walk of the entry list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/list.h"

class RouteIndex {
public:
    // The node stored for the target, or null.
    ListNode* find(std::int32_t target) const;
    // Stores or replaces the target's node. Replacing never allocates; a new target may throw
    // std::bad_alloc when the table cannot grow, and the index is then unchanged.
    void set(std::int32_t target, ListNode* node);
    void erase(std::int32_t target);
    void clear();

private:
    struct Slot {
        std::int32_t target = 0;
        ListNode* node = nullptr;  // null: the slot is free
    };
    std::size_t home(std::int32_t target) const;
    void grow();

    std::vector<Slot> slots_;  // a power of two long, at most half full
    std::size_t count_ = 0;
    int shift_ = 64;
};
