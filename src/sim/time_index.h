// TimeIndex: the list node of every time a time line stores, in ascending order, so that an
// insertion finds its place without walking the list. It keeps the times in sorted blocks of
// a few dozen, which a search crosses in a few cache lines and which need no allocation per
// time stored.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <vector>

#include "core/list.h"

class TimeIndex {
public:
    // Where a time goes: the node of the first stored time later than it (null when there is
    // none), and whether the time itself is stored already.
    struct Place {
        ListNode* later = nullptr;
        bool stored = false;
        std::size_t block = 0;  // where the search ended, for insert
        int at = 0;
    };
    Place place_of(double time) const;
    // Stores the node of a time that is not stored yet, at the place place_of found for it
    // with nothing changed in between. May throw std::bad_alloc, and the index is then
    // unchanged.
    void insert(const Place& place, double time, ListNode* node);
    // Drops the smallest time; nothing when empty.
    void pop_front();
    void clear();
    std::size_t size() const { return size_; }

private:
    static constexpr int BLOCK = 64;
    struct Block {
        int begin = 0;  // the block's times are keys[begin, end)
        int end = 0;
        std::array<double, BLOCK> keys{};
        std::array<ListNode*, BLOCK> nodes{};
    };
    // The first block, from first_, whose last time is later than time; blocks_.size() when
    // there is none.
    std::size_t block_after(double time) const;
    std::unique_ptr<Block> new_block();
    void insert_block(std::size_t at, std::unique_ptr<Block> block);
    // The insertion itself, once nothing can fail; it takes fresh when it needs a new block.
    void put_in(const Place& place, double time, ListNode* node, std::unique_ptr<Block>& fresh);

    std::vector<std::unique_ptr<Block>> blocks_;  // blocks_[first_, size()) are in use
    std::vector<double> last_;                    // each block's last time, for the search
    std::size_t first_ = 0;
    std::size_t size_ = 0;
    std::unique_ptr<Block> spare_;  // an emptied block, kept for the next split
};
